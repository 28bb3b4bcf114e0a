# Compiles the trusted root certificates into a target.
#
# tovarine_embed_certs(<target> [BROTLI <decoder library target>])
#   Adds a generated source that defines tovarine::engine::detail::builtin_roots_pem(): every
#   Mozilla root that Debian's ca-certificates ships (/usr/share/ca-certificates/mozilla/*.crt; not
#   /etc/ssl/certs, which also holds whatever the build machine's administrator added), then the
#   PEM file named by TOVARINE_EXTRA_CA_FILE when it is set. Regenerated when any of them changes.
#   With BROTLI the source holds the text Brotli-compressed (about half the size in the program)
#   and <target> links the decoder; without it, the text itself.
#   The source is written by tools/embed-certs/embed-certs.mjs (Node).

if(NOT DEFINED TOVARINE_EXTRA_CA_FILE)
  set(TOVARINE_EXTRA_CA_FILE "" CACHE FILEPATH "A PEM file of one more root certificate to trust")
endif()

function(tovarine_embed_certs target)
  cmake_parse_arguments(ARG "" "BROTLI" "" ${ARGN})
  find_program(TOVARINE_NODE node REQUIRED)
  file(GLOB mozilla_roots "/usr/share/ca-certificates/mozilla/*.crt")
  if(NOT mozilla_roots)
    message(FATAL_ERROR "No Mozilla roots in /usr/share/ca-certificates/mozilla (install ca-certificates)")
  endif()
  list(SORT mozilla_roots)
  set(certs ${mozilla_roots})
  if(TOVARINE_EXTRA_CA_FILE)
    list(APPEND certs "${TOVARINE_EXTRA_CA_FILE}")
  endif()
  if(ARG_BROTLI)
    set(brotli on)
    target_link_libraries(${target} PRIVATE ${ARG_BROTLI})
  else()
    set(brotli off)
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_builtin_roots.cpp")
  set(script "${PROJECT_SOURCE_DIR}/tools/embed-certs/embed-certs.mjs")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${TOVARINE_NODE} "${script}" --out "${output}" --brotli ${brotli} ${certs}
    DEPENDS ${certs} "${script}" "${PROJECT_SOURCE_DIR}/tools/embed-text/embed-text.mjs"
            "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding the trusted root certificates"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
