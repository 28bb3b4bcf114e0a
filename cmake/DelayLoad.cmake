# tovarine_delay_load(<target> DLLS <import library names...>)
#   Links <target> with delay-import libraries for the named system DLLs (bcrypt, version...): the
#   DLL is loaded when one of its functions is first called, by name through LoadLibrary, instead of
#   by the system's loader before the program's first instruction.
#
# Why: Windows takes the DLLs on its KnownDLLs list from System32 always, but looks for every other
# DLL a program imports in the program's own folder first. A program run from Downloads would load
# a dwmapi.dll that a web page left there. The program's first step restricts the search to
# System32 (SetDefaultDllDirectories); a delay-loaded DLL is looked up after that step.
#
# The delay-import libraries are made from MinGW's import libraries by dlltool (functions only) in
# the build folder, and found before MinGW's own through the target's link directories, so every
# library of the program that links the DLL by name gets the delayed import.
function(tovarine_delay_load target)
  cmake_parse_arguments(ARG "" "" "DLLS" ${ARGN})
  string(REGEX REPLACE "-g\\+\\+(-posix)?$" "" triplet_path "${CMAKE_CXX_COMPILER}")
  find_program(TOVARINE_DLLTOOL NAMES "${triplet_path}-dlltool" x86_64-w64-mingw32-dlltool REQUIRED)
  find_program(TOVARINE_MINGW_NM NAMES "${triplet_path}-nm" x86_64-w64-mingw32-nm REQUIRED)
  set(dir "${CMAKE_BINARY_DIR}/delay-load")
  file(MAKE_DIRECTORY "${dir}")
  foreach(name IN LISTS ARG_DLLS)
    find_file(import_lib_${name} "lib${name}.a" PATHS ${CMAKE_FIND_ROOT_PATH} PATH_SUFFIXES lib
              NO_DEFAULT_PATH REQUIRED)
    set(import_lib "${import_lib_${name}}")
    set(delay_lib "${dir}/lib${name}.a")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${import_lib}")
    if(EXISTS "${delay_lib}" AND NOT "${import_lib}" IS_NEWER_THAN "${delay_lib}")
      continue()
    endif()
    execute_process(COMMAND "${TOVARINE_DLLTOOL}" --identify "${import_lib}"
                    OUTPUT_VARIABLE dll_name OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    # A function export has a thunk (T) beside its import slot; data exports cannot be delayed.
    execute_process(COMMAND "${TOVARINE_MINGW_NM}" --defined-only "${import_lib}"
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
    list(TRANSFORM functions REPLACE "^[0-9a-f]+ T " "")
    list(REMOVE_DUPLICATES functions)
    list(JOIN functions "\n" exports)
    file(WRITE "${dir}/${name}.def" "LIBRARY \"${dll_name}\"\nEXPORTS\n${exports}\n")
    execute_process(COMMAND "${TOVARINE_DLLTOOL}" --input-def "${dir}/${name}.def"
                            --dllname "${dll_name}" --output-delaylib "${delay_lib}"
                    WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE "${dir}")
endfunction()
