# The configuration editor's sources (paths relative to tools/), for the
# Linux build and the Windows cross-build alike; the platform's own source
# and the generated page files are added by each build.
set(CONFIG_EDITOR_SOURCES
  config/editor/check.cpp
  config/editor/editor_main.cpp
  config/editor/guard.cpp
  config/editor/ini_doc.cpp
  config/editor/names.cpp
  config/editor/press.cpp
  config/editor/server.cpp
)
# The page's files, built into the tool.
set(CONFIG_EDITOR_PAGE
  config/editor/page/index.html
  config/editor/page/editor.css
  config/editor/page/app.js
  config/editor/page/panel.js
  config/editor/page/record.js
  config/editor/page/api.js
)
