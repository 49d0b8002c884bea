# editor_page_source(OUT): a rule that writes OUT, the C++ source holding
# the page's files and the example configuration, whenever one of them changes.
# CONFIG_EDITOR_PAGE (paths relative to tools/) names the page's files.
function(editor_page_source out)
  set(files)
  foreach(f IN LISTS CONFIG_EDITOR_PAGE)
    list(APPEND files ${PROJECT_SOURCE_DIR}/tools/${f})
  endforeach()
  list(APPEND files ${PROJECT_SOURCE_DIR}/examples/tavu_quintrel.ini)
  list(JOIN files "|" joined)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DFILES=${joined}" -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/tools/config/editor/embed.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/tools/config/editor/embed.cmake
    COMMENT "Building the editor's page into the tool" VERBATIM)
endfunction()
