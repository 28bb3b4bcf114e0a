# The libraries of the release road for the Windows build: libsodium, libidn2 and curl (Schannel),
# built as static libraries from Debian's sources by scripts/windows-libs into the build folder at
# configure time. The script does nothing while their versions stand.
#
# Targets: tovarine_sodium, tovarine_idn2, tovarine_curl; and tovarine_asio, Debian's standalone
# Asio headers (the same headers the Linux build uses).

if(TARGET tovarine_curl)
  return()
endif()

set(TOVARINE_WINDOWS_LIBS_DIR "${CMAKE_BINARY_DIR}/windows-libs" CACHE INTERNAL "")
set(script "${PROJECT_SOURCE_DIR}/scripts/windows-libs")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${script}")
execute_process(COMMAND "${script}" "${TOVARINE_WINDOWS_LIBS_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/windows-libs could not build the Windows libraries")
endif()

set(prefix "${TOVARINE_WINDOWS_LIBS_DIR}")
function(tovarine_windows_lib target file)
  cmake_parse_arguments(ARG "" "" "DEFINES;LIBS" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LIBS}")
endfunction()

tovarine_windows_lib(tovarine_sodium libsodium.a DEFINES SODIUM_STATIC LIBS advapi32)
tovarine_windows_lib(tovarine_idn2 libidn2.a DEFINES IDN2_STATIC)
tovarine_windows_lib(tovarine_curl libcurl.a DEFINES CURL_STATICLIB
                     LIBS bcrypt advapi32 crypt32 secur32 ws2_32)

# Asio is header only; like JSON (Tovarine.cmake) it is read through a folder that holds only it.
add_library(tovarine_asio INTERFACE)
set(dir "${CMAKE_BINARY_DIR}/host-headers-asio")
file(MAKE_DIRECTORY "${dir}")
file(CREATE_LINK /usr/include/asio "${dir}/asio" SYMBOLIC)
file(CREATE_LINK /usr/include/asio.hpp "${dir}/asio.hpp" SYMBOLIC)
target_include_directories(tovarine_asio SYSTEM INTERFACE "${dir}")
target_link_libraries(tovarine_asio INTERFACE ws2_32 mswsock)
