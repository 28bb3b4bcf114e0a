# The open-source notices of what this program ships (tools/notices): the page's npm packages and
# the Debian packages whose libraries or data the program links in, each with its licence text.
# Written at build time as a text file and as a C++ source that defines notices_text(), which holds
# the text Brotli-compressed and expands it when asked.
#
# Included by setup/native (the program, Linux) and by setup/windows, where the notices file that
# open_notices writes is built on its own and tested under Wine.
#
# Results: TOVARINE_NOTICES_FILE (the text file) and TOVARINE_NOTICES_CPP (the source); on Windows
# also the library tovarine_setup_notices and its Wine test.
#
# The source needs the Brotli decoder (libbrotlidec), which the including target links. The Windows
# build has no Brotli decoder of its own yet: there the source holds the plain text, unless
# TOVARINE_NOTICES_BROTLI names a decoder library target to link.
set(native_dir "${CMAKE_CURRENT_LIST_DIR}")
set(page_dir "${native_dir}/../page")
find_program(TOVARINE_NODE node REQUIRED)
find_program(TOVARINE_FLOCK flock REQUIRED)

set(TOVARINE_NOTICES_DEBIAN
  ca-certificates libasio-dev libbrotli1 libcurl4 libgcc-s1 libglib2.0-0 libgtk-3-0 libidn2-0
  libjavascriptcoregtk-4.1-0 libsodium23 libsoup-3.0-0 libssl3 libstdc++6 libwebkit2gtk-4.1-0
  nlohmann-json3-dev zlib1g)
list(JOIN TOVARINE_NOTICES_DEBIAN "," notices_debian)
set(notices_page_target "")
if(TARGET tovarine_page)
  set(notices_page_target tovarine_page)  # its build installs node_modules first
endif()
if(WIN32 AND NOT TOVARINE_NOTICES_BROTLI)
  set(notices_brotli off)
else()
  set(notices_brotli on)
endif()
set(TOVARINE_NOTICES_FILE "${CMAKE_CURRENT_BINARY_DIR}/notices/THIRD_PARTY_NOTICES.txt")
set(TOVARINE_NOTICES_CPP "${CMAKE_CURRENT_BINARY_DIR}/notices/notices_text.cpp")
set(TOVARINE_NOTICES_FILE "${TOVARINE_NOTICES_FILE}" CACHE INTERNAL "The notices text of this build")
add_custom_command(
  OUTPUT "${TOVARINE_NOTICES_FILE}" "${TOVARINE_NOTICES_CPP}"
  # The page's lock keeps another build tree's npm ci from changing node_modules meanwhile.
  COMMAND ${TOVARINE_FLOCK} "${page_dir}/.build.lock"
          ${TOVARINE_NODE} "${PROJECT_SOURCE_DIR}/tools/notices/make-notices.mjs" --page "${page_dir}"
          --debian "${notices_debian}" --out "${TOVARINE_NOTICES_FILE}" --cpp "${TOVARINE_NOTICES_CPP}"
          --brotli ${notices_brotli}
  DEPENDS "${PROJECT_SOURCE_DIR}/tools/notices/make-notices.mjs"
          "${PROJECT_SOURCE_DIR}/tools/embed-text/embed-text.mjs" "${page_dir}/package-lock.json"
          ${notices_page_target}
  COMMENT "Writing the open-source notices"
  VERBATIM)

if(WIN32)
  add_library(tovarine_setup_notices STATIC "${native_dir}/notices_file.cpp" "${TOVARINE_NOTICES_CPP}")
  target_include_directories(tovarine_setup_notices PUBLIC "${native_dir}")
  target_link_libraries(tovarine_setup_notices PUBLIC tovarine_platform)
  if(TOVARINE_NOTICES_BROTLI)
    target_link_libraries(tovarine_setup_notices PRIVATE ${TOVARINE_NOTICES_BROTLI})
  endif()
  if(TOVARINE_TESTS)
    add_executable(tovarine_setup_notices_wine_notices "${native_dir}/tests/wine_notices.cpp")
    target_link_libraries(tovarine_setup_notices_wine_notices PRIVATE tovarine_setup_notices tovarine_gtest_main)
    target_compile_definitions(tovarine_setup_notices_wine_notices PRIVATE
      TOVARINE_NOTICES_TEXT_FILE="${TOVARINE_NOTICES_FILE}")
    add_test(NAME tovarine_setup_notices_wine_notices COMMAND tovarine_setup_notices_wine_notices)
    set_tests_properties(tovarine_setup_notices_wine_notices PROPERTIES LABELS wine)
  endif()
endif()
