# The shell for Windows: the portable core with the Microsoft Edge WebView2 backend.
#
# The SDK is the NuGet package Microsoft.Web.WebView2, at the version pinned in
# tools/webview2-sdk/webview2-sdk.csproj, restored by scripts/deps into build/nuget (or by this file
# when it is missing and the .NET SDK is there). Without it the Windows shell is not built.
file(READ "${PROJECT_SOURCE_DIR}/tools/webview2-sdk/webview2-sdk.csproj" sdk_project)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"([0-9.]+)\"" _ "${sdk_project}")
set(TOVARINE_WEBVIEW2_VERSION "${CMAKE_MATCH_1}")
set(TOVARINE_NUGET_PACKAGES "${PROJECT_SOURCE_DIR}/build/nuget" CACHE PATH
    "The folder into which dotnet restore put the NuGet packages")
set(sdk "${TOVARINE_NUGET_PACKAGES}/microsoft.web.webview2/${TOVARINE_WEBVIEW2_VERSION}/build/native")
if(NOT EXISTS "${sdk}/include/WebView2.h")
  find_program(TOVARINE_DOTNET dotnet)
  if(TOVARINE_DOTNET)
    execute_process(COMMAND "${TOVARINE_DOTNET}" restore "${PROJECT_SOURCE_DIR}/tools/webview2-sdk"
                            --packages "${TOVARINE_NUGET_PACKAGES}"
                    RESULT_VARIABLE restored OUTPUT_QUIET)
  endif()
endif()
if(NOT EXISTS "${sdk}/include/WebView2.h" OR NOT EXISTS "${sdk}/x64/WebView2Loader.dll")
  message(WARNING "The WebView2 SDK ${TOVARINE_WEBVIEW2_VERSION} is not in ${TOVARINE_NUGET_PACKAGES} "
                  "(scripts/deps restores it with the .NET SDK's dotnet): the Windows web-view "
                  "shell and the program are not built.")
  return()
endif()

tovarine_json_target()
find_package(Threads REQUIRED)

# WebView2.h includes <EventToken.h>; MinGW's header is <eventtoken.h>.
set(shim "${CMAKE_CURRENT_BINARY_DIR}/webview2-include")
file(CONFIGURE OUTPUT "${shim}/EventToken.h" CONTENT "#pragma once\n#include <eventtoken.h>\n")

set(loader_dll "${sdk}/x64/WebView2Loader.dll")
file(SHA256 "${loader_dll}" loader_sha256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${loader_dll}")

file(GLOB core_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
file(GLOB webview2_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/webview2/*.cpp")
add_library(webshell STATIC ${core_sources} ${webview2_sources})
target_include_directories(webshell PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_include_directories(webshell SYSTEM PUBLIC "${shim}" "${sdk}/include")
target_link_libraries(webshell PUBLIC tovarine_platform tovarine_json Threads::Threads
  PRIVATE ole32 oleaut32 uuid shlwapi shell32 user32 gdi32 dwmapi bcrypt advapi32 version)
# The release profile's web view has no browser keys or context menu.
if(TOVARINE_PROFILE STREQUAL "release")
  target_compile_definitions(webshell PRIVATE WEBSHELL_RELEASE_PROFILE=1)
endif()
# The shell reads URLs through the parser's header only.
if(TARGET tovarine_url)
  target_link_libraries(webshell PUBLIC tovarine_url)
else()
  target_include_directories(webshell PUBLIC "${PROJECT_SOURCE_DIR}/packages/url/include")
endif()
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/src/webview2/loader_blob.cpp" PROPERTIES
  COMPILE_DEFINITIONS "WEBSHELL_WEBVIEW2_LOADER_DLL=\"${loader_dll}\";WEBSHELL_WEBVIEW2_LOADER_SHA256=\"${loader_sha256}\""
  OBJECT_DEPENDS "${loader_dll}")

if(TOVARINE_TESTS)
  # The stand-in runtime: a loader DLL with the loader's entry function, whose environment,
  # controller and web view record what the backend asks and play the page's side.
  add_library(webview2_standin SHARED tests/standin/webview2_standin.cpp)
  target_include_directories(webview2_standin PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/standin")
  target_include_directories(webview2_standin SYSTEM PRIVATE "${shim}" "${sdk}/include")
  target_link_libraries(webview2_standin PRIVATE tovarine_json ole32 shell32 shlwapi user32)
  set_target_properties(webview2_standin PROPERTIES PREFIX "")
endif()
tovarine_package_tests(webshell)
# The screenless backend (webshell/testing.hpp) is the tests' alone: it lives in the test support.
if(TARGET webshell_test_support)
  target_include_directories(webshell_test_support PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/tests/support")
endif()
if(TARGET webshell_wine_missing_runtime)
  # The shell as a program uses it, with the compiled-in loader.
  add_executable(webshell_fixture_app tests/fixture/windows_app.cpp)
  target_link_libraries(webshell_fixture_app PRIVATE webshell)
  add_dependencies(webshell_wine_missing_runtime webshell_fixture_app)
  target_compile_definitions(webshell_wine_missing_runtime PRIVATE
    WEBSHELL_FIXTURE_APP=L"$<TARGET_FILE_NAME:webshell_fixture_app>")
endif()
if(TARGET webshell_wine_webview2)
  target_link_libraries(webshell_wine_webview2 PRIVATE webview2_standin)
  target_include_directories(webshell_wine_webview2 PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/standin")
  target_compile_definitions(webshell_wine_webview2 PRIVATE
    WEBVIEW2_STANDIN_DLL="$<TARGET_FILE_NAME:webview2_standin>")
  # The program's icon, so the window's icon comes from resource 32512 as in the program.
  enable_language(RC)
  target_sources(webshell_wine_webview2 PRIVATE tests/standin/test_icon.rc)
  set_source_files_properties(tests/standin/test_icon.rc PROPERTIES
    INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/setup/icons")
endif()
if(TARGET webshell_wine_dialog_run)
  # A program that crashes, for the test of the harness that runs programs under test.
  add_executable(webshell_crashing_app tests/fixture/crashing_app.cpp)
  add_dependencies(webshell_wine_dialog_run webshell_crashing_app)
  target_compile_definitions(webshell_wine_dialog_run PRIVATE
    WEBSHELL_CRASHING_APP=L"$<TARGET_FILE_NAME:webshell_crashing_app>")
endif()
