# Turns page files into a C++ source file at build time, so the program serves
# them from memory and never reads them from disk.
#
#   sorvik_embed(TARGET <library> FUNCTION <name> BASE_DIR <dir> FILES <file>...)
#
# defines `std::span<const sorvik::EmbeddedFile> <name>()` in namespace sorvik,
# one entry per file, named by its path relative to BASE_DIR.
set(SORVIK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(sorvik_embed)
  cmake_parse_arguments(EMBED "" "TARGET;FUNCTION;BASE_DIR" "FILES" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${EMBED_FUNCTION}.cpp)
  set(absolute_files "")
  foreach(file IN LISTS EMBED_FILES)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE absolute)
    list(APPEND absolute_files ${absolute})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFUNCTION=${EMBED_FUNCTION}
            -DBASE_DIR=${EMBED_BASE_DIR} "-DFILES=${absolute_files}" -P ${SORVIK_EMBED_SCRIPT}
    DEPENDS ${absolute_files} ${SORVIK_EMBED_SCRIPT}
    COMMENT "Embedding ${EMBED_FUNCTION}"
    VERBATIM)
  target_sources(${EMBED_TARGET} PRIVATE ${output})
endfunction()
