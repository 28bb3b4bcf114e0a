# Shared build helpers.
#
# tovarine_package(<target> [DEPS <libs...>] [PRIVATE_DEPS <libs...>])
#   A static library from the package folder's layout:
#     include/        public headers
#     src/*.cpp       portable sources
#     src/linux/*.cpp sources built on every host but Windows
#     src/windows/*.cpp sources built only for Windows
#
# tovarine_package_tests(<target> [LIBS <libs...>] [INCLUDES <folders...>])
#   One test executable per file tests/<label>_<name>.cpp, registered with CTest under <label>
#   (unit, net, wine, gui). Files of the label "wine" are built for Windows only and run under
#   Wine; the others are built for Linux. Helpers shared by tests live in tests/support/*.cpp
#   (tests/support/windows/*.cpp or tests/support/linux/*.cpp for one system only).

function(tovarine_package target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(WIN32)
    file(GLOB os_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/windows/*.cpp")
  else()
    file(GLOB os_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/linux/*.cpp")
  endif()
  add_library(${target} STATIC ${sources} ${os_sources})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(tovarine_package_tests target)
  if(NOT TOVARINE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;INCLUDES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_*.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp")
  if(WIN32)
    file(GLOB os_support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/windows/*.cpp")
  else()
    file(GLOB os_support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/linux/*.cpp")
  endif()
  list(APPEND support ${os_support})
  if(support)
    add_library(${target}_test_support STATIC ${support})
    target_include_directories(${target}_test_support PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/tests" ${ARG_INCLUDES})
    target_link_libraries(${target}_test_support PUBLIC ${target} ${ARG_LIBS} tovarine_gtest)
    set(support_lib ${target}_test_support)
  endif()
  foreach(test_file IN LISTS tests)
    get_filename_component(stem "${test_file}" NAME_WE)
    string(REGEX MATCH "^[a-z]+" label "${stem}")
    if(WIN32 AND NOT label STREQUAL "wine")
      continue()
    endif()
    if(NOT WIN32 AND label STREQUAL "wine")
      continue()
    endif()
    set(exe ${target}_${stem})
    add_executable(${exe} "${test_file}")
    target_include_directories(${exe} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                              "${CMAKE_CURRENT_SOURCE_DIR}/src" ${ARG_INCLUDES})
    target_link_libraries(${exe} PRIVATE ${target} ${support_lib} ${ARG_LIBS} tovarine_gtest_main)
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS ${label})
    set_tests_properties(${exe} PROPERTIES
      ENVIRONMENT "TOVARINE_SOURCE_DIR=${PROJECT_SOURCE_DIR};TOVARINE_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()

# GoogleTest: Debian's packaged libraries on Linux, built from Debian's sources for other targets.
macro(tovarine_find_gtest)
  if(NOT TARGET tovarine_gtest)
    if(CMAKE_CROSSCOMPILING)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
      set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
      add_library(tovarine_gtest INTERFACE)
      target_link_libraries(tovarine_gtest INTERFACE gtest gmock)
      add_library(tovarine_gtest_main INTERFACE)
      target_link_libraries(tovarine_gtest_main INTERFACE gtest_main gmock)
    else()
      find_package(GTest REQUIRED)
      add_library(tovarine_gtest INTERFACE)
      target_link_libraries(tovarine_gtest INTERFACE GTest::gtest GTest::gmock)
      add_library(tovarine_gtest_main INTERFACE)
      target_link_libraries(tovarine_gtest_main INTERFACE GTest::gtest_main GTest::gmock)
    endif()
  endif()
endmacro()

# JSON (nlohmann, header only). Debian packages it for the host; the Windows build reads the same
# headers through a folder that holds only them, so no other host header leaks into that build.
function(tovarine_json_target)
  if(TARGET tovarine_json)
    return()
  endif()
  add_library(tovarine_json INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(dir "${CMAKE_BINARY_DIR}/host-headers")
    file(MAKE_DIRECTORY "${dir}")
    file(CREATE_LINK /usr/include/nlohmann "${dir}/nlohmann" SYMBOLIC)
    target_include_directories(tovarine_json SYSTEM INTERFACE "${dir}")
  else()
    find_package(nlohmann_json 3 REQUIRED)
    target_link_libraries(tovarine_json INTERFACE nlohmann_json::nlohmann_json)
  endif()
endfunction()
