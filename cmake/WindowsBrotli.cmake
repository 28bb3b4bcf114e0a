# The Brotli decoder for the Windows build (the page store and the notices text are stored
# Brotli-compressed): compiled from Debian's own source package, fetched once into the build tree
# with apt-get source.
#
# Target: tovarine_brotlidec (static, the decoder alone). Not defined when the source cannot be had.

if(TARGET tovarine_brotlidec)
  return()
endif()

set(root "${CMAKE_BINARY_DIR}/brotli-source")
file(GLOB found LIST_DIRECTORIES true "${root}/brotli-*/c/dec")
if(NOT found)
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  # The suite the system installs from: its security archive may carry no source of its own.
  file(STRINGS /etc/os-release codename REGEX "^VERSION_CODENAME=")
  string(REPLACE "VERSION_CODENAME=" "" codename "${codename}")
  execute_process(COMMAND flock /tmp/tovarine-apt.lock apt-get source -qq -t "${codename}" brotli
                  WORKING_DIRECTORY "${root}" RESULT_VARIABLE fetched OUTPUT_QUIET ERROR_QUIET)
  file(GLOB found LIST_DIRECTORIES true "${root}/brotli-*/c/dec")
endif()
if(NOT found)
  message(WARNING "Debian's brotli source package could not be fetched: no Brotli decoder for Windows.")
  return()
endif()
get_filename_component(brotli_c "${found}" DIRECTORY)
file(GLOB brotli_sources "${brotli_c}/common/*.c" "${brotli_c}/dec/*.c")
add_library(tovarine_brotlidec STATIC ${brotli_sources})
target_include_directories(tovarine_brotlidec SYSTEM PUBLIC "${brotli_c}/include")
target_compile_options(tovarine_brotlidec PRIVATE -w)
