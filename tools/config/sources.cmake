# The configuration checker's sources (paths relative to tools/), for the
# Linux build and the Windows cross-build alike.
set(CONFIG_CHECKER_SOURCES
  config/checker.cpp
  config/checks.h
  config/input.cpp
  config/key_codes.cpp
  config/learn.cpp
  config/load_checks.cpp
  config/name_lists.cpp
  config/near_names.cpp
  config/options.cpp
  config/ports.cpp
  config/record_checks.cpp
  config/report.cpp
)
if(WIN32)
  list(APPEND CONFIG_CHECKER_SOURCES config/ports_win32.cpp)
else()
  list(APPEND CONFIG_CHECKER_SOURCES config/ports_posix.cpp)
endif()
