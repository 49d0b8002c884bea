# The configuration editor's sources (paths relative to tools/), for the
# Linux build and the Windows cross-build alike.
set(CONFIG_EDITOR_SOURCES
  config/editor/ini_doc.cpp
)
