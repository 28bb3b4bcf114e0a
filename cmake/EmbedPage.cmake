# tovarine_embed_page(<target> DIST <folder> FUNCTION <name> INCLUDE <folder> [DEPENDS <targets...>]
#                    [TOOL <program>])
#
# Compiles the page's exported folder into a source file that defines
# `tovarine::setup::AssetStore <name>()`, and makes <target> an object library holding it;
# INCLUDE is the folder of asset_store.hpp. The tool runs on every build (the page's file names
# are only known once it is exported) but rewrites the source only when a file of the page
# changed, so an unchanged page rebuilds nothing. TOOL names the embedding program when it is not
# this build's target tovarine-embed-page (a cross build runs one made for the build host).
function(tovarine_embed_page target)
  cmake_parse_arguments(ARG "" "DIST;FUNCTION;INCLUDE;TOOL" "DEPENDS" ${ARGN})
  if(NOT ARG_TOOL)
    set(ARG_TOOL tovarine-embed-page)
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_target(${target}_generate
    COMMAND ${ARG_TOOL} --dist "${ARG_DIST}" --out "${out}" --function "${ARG_FUNCTION}"
    BYPRODUCTS "${out}"
    COMMENT "Embedding the page from ${ARG_DIST}"
    VERBATIM)
  if(ARG_DEPENDS)
    add_dependencies(${target}_generate ${ARG_DEPENDS})
  endif()
  add_library(${target} OBJECT "${out}")
  target_include_directories(${target} PRIVATE "${ARG_INCLUDE}")
  add_dependencies(${target} ${target}_generate)
endfunction()
