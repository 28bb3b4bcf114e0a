# tovarine-setup.exe: one file with a static runtime, its resources (icon group, version,
# manifest), the page store and the notices compiled in, and the WebView2 loader inside. It needs
# the web-view shell (the WebView2 SDK), the engine's release road (libcurl, libsodium and libidn2
# built for Windows) and the Brotli decoder; without one of them it is not built.
get_target_property(engine_sources tovarine_engine SOURCES)
if(NOT TARGET webshell OR NOT engine_sources MATCHES "install_flow" OR NOT TARGET tovarine_brotlidec)
  message(STATUS "tovarine-setup.exe is not built: it needs the web-view shell, the engine's "
                 "release road and the Brotli decoder for Windows")
  return()
endif()
include(EmbedPage)

# The page-embedding tool runs on the build host: build it with the host's compiler.
find_program(TOVARINE_HOST_CXX NAMES c++ g++ REQUIRED)
execute_process(COMMAND pkg-config --cflags --libs libbrotlienc libbrotlidec libsodium
                OUTPUT_VARIABLE host_flags OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE host_rc)
if(NOT host_rc EQUAL 0)
  message(FATAL_ERROR "The build host lacks libbrotli-dev or libsodium-dev for the embedding tool")
endif()
separate_arguments(host_flags UNIX_COMMAND "${host_flags}")
set(embed_tool "${CMAKE_CURRENT_BINARY_DIR}/host/tovarine-embed-page")
set(embed_source "${PROJECT_SOURCE_DIR}/tools/embed-page/embed_page.cpp")
add_custom_command(
  OUTPUT "${embed_tool}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/host"
  COMMAND "${TOVARINE_HOST_CXX}" -std=c++23 -O1 "${embed_source}" ${host_flags} -o "${embed_tool}"
  DEPENDS "${embed_source}"
  COMMENT "Building the page-embedding tool for the build host"
  VERBATIM)
add_custom_target(tovarine_embed_page_host DEPENDS "${embed_tool}")

tovarine_embed_page(tovarine_setup_page DIST "${TOVARINE_PAGE_DIST}" FUNCTION compiled_page_store
                    INCLUDE "${CMAKE_CURRENT_SOURCE_DIR}" TOOL "${embed_tool}"
                    DEPENDS tovarine_page tovarine_embed_page_host)
target_link_libraries(tovarine_setup_page PRIVATE tovarine_brotlidec)

file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
                                     "${CMAKE_CURRENT_SOURCE_DIR}/windows/*.cpp")
# main is the program's own; the PNG reader serves the Linux window icon; the notices file comes
# with its text from ../windows.
list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/main.cpp"
                         "${CMAKE_CURRENT_SOURCE_DIR}/png_rgba.cpp"
                         "${CMAKE_CURRENT_SOURCE_DIR}/notices_file.cpp")
add_library(tovarine_setup_native STATIC ${sources})
target_include_directories(tovarine_setup_native PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(tovarine_setup_native
  PUBLIC webshell tovarine_engine tovarine_platform tovarine_url tovarine_setup_notices
  PRIVATE tovarine_setup_page tovarine_brotlidec gdi32 user32)
configure_file(release_config.hpp.in "${CMAKE_CURRENT_BINARY_DIR}/generated/release_config.hpp" @ONLY)
target_include_directories(tovarine_setup_native PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")

# A windowed program (no console), with the program's resources.
add_executable(tovarine-setup WIN32 main.cpp $<TARGET_OBJECTS:tovarine_setup_resources>)
target_link_libraries(tovarine-setup PRIVATE tovarine_setup_native)
# Of the DLLs it imports, those that Windows does not always take from System32 (not KnownDLLs)
# are delay-loaded, after main's first step has limited the search to System32. The Wine suite
# plants a DLL for every import that is not a KnownDLL beside the program: add a new one here.
include(DelayLoad)
tovarine_delay_load(tovarine-setup DLLS bcrypt crypt32 dwmapi version)

if(TOVARINE_TESTS)
  # The program under Wine: the missing runtime, and the file's resources.
  add_executable(tovarine_setup_wine_program tests/wine_program.cpp
                 "${PROJECT_SOURCE_DIR}/packages/webshell/tests/support/windows/dialog_run.cpp")
  target_include_directories(tovarine_setup_wine_program PRIVATE
                             "${PROJECT_SOURCE_DIR}/packages/webshell/tests")
  target_link_libraries(tovarine_setup_wine_program PRIVATE tovarine_platform tovarine_gtest_main
                                                             version)
  # The DLL that is planted beside a copy of the program under the names of its imports comes
  # from ../windows.
  target_compile_definitions(tovarine_setup_wine_program PRIVATE
    TOVARINE_SETUP_EXE=L"$<TARGET_FILE_NAME:tovarine-setup>"
    TOVARINE_PLANTED_DLL="$<TARGET_FILE:tovarine_planted_dll>")
  add_dependencies(tovarine_setup_wine_program tovarine-setup tovarine_planted_dll)
  add_test(NAME tovarine_setup_wine_program COMMAND tovarine_setup_wine_program)
  set_tests_properties(tovarine_setup_wine_program PROPERTIES LABELS wine)
endif()
