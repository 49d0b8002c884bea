# inih, the INI parser, linked statically into the module.
#   Linux: Debian's libinih-dev, found with pkg-config.
#   Windows: a CMake package (vcpkg's unofficial-inih), a pkg-config package,
#   or its source: FETCHCONTENT_SOURCE_DIR_INIH=/path/to/inih (release r55, a
#   relative path taken from the folder cmake was started in), or
#   -DTAVU_FETCH_INIH=ON to download release r55 on an online machine.
# Both systems parse with release r55, Debian's libinih-dev: later releases
# read some lines differently (see the warning below).
# Sets TAVU_HAVE_INIH; the target inih::inih exists when it is ON.
if(TARGET inih::inih)
  return()
endif()
set(TAVU_HAVE_INIH OFF)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(INIH REQUIRED inih)
  find_library(INIH_STATIC_LIBRARY NAMES libinih.a HINTS ${INIH_LIBRARY_DIRS} REQUIRED)
  add_library(inih::inih STATIC IMPORTED GLOBAL)
  set_target_properties(inih::inih PROPERTIES
    IMPORTED_LOCATION ${INIH_STATIC_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES "${INIH_INCLUDE_DIRS}")
  set(TAVU_HAVE_INIH ON)
  return()
endif()

option(TAVU_FETCH_INIH "Download inih's source at its pinned release (needs the network)" OFF)
set(TAVU_INIH_TAG r55)
# Declared as a path before anything reads it: a relative value given with -D
# is then made absolute from cmake's working folder, the caller's.
set(FETCHCONTENT_SOURCE_DIR_INIH "${FETCHCONTENT_SOURCE_DIR_INIH}" CACHE PATH
    "inih's source folder (release r55) for builds without the network")

find_package(unofficial-inih CONFIG QUIET)
if(TARGET unofficial::inih::libinih)
  add_library(inih::inih ALIAS unofficial::inih::libinih)
  set(TAVU_HAVE_INIH ON)
  return()
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(INIH_WIN QUIET IMPORTED_TARGET inih)
  if(INIH_WIN_FOUND)
    add_library(inih::inih ALIAS PkgConfig::INIH_WIN)
    set(TAVU_HAVE_INIH ON)
    return()
  endif()
endif()

if(FETCHCONTENT_SOURCE_DIR_INIH OR TAVU_FETCH_INIH)
  if(FETCHCONTENT_SOURCE_DIR_INIH)
    if(NOT EXISTS "${FETCHCONTENT_SOURCE_DIR_INIH}/ini.c")
      message(FATAL_ERROR "FETCHCONTENT_SOURCE_DIR_INIH=${FETCHCONTENT_SOURCE_DIR_INIH} holds no ini.c")
    endif()
    # inih's meson.build names its release: "version : '55',".
    set(inih_release "unknown")
    if(EXISTS "${FETCHCONTENT_SOURCE_DIR_INIH}/meson.build")
      file(STRINGS "${FETCHCONTENT_SOURCE_DIR_INIH}/meson.build" inih_version_line
           REGEX "^[ \t]*version[ \t]*:[ \t]*'[^']*'" LIMIT_COUNT 1)
      if(inih_version_line MATCHES "'([^']*)'")
        set(inih_release "${CMAKE_MATCH_1}")
      endif()
    endif()
    if(NOT inih_release STREQUAL "55")
      message(WARNING "inih in ${FETCHCONTENT_SOURCE_DIR_INIH} is release ${inih_release}, not r55 "
                      "(Debian's libinih-dev, which the Linux module uses). The Windows module then "
                      "reads some files differently: r56 and later strip a ';' comment from a "
                      "continuation line, r59 and later drop the tail of a line longer than 199 "
                      "characters, where r55 reads it as a further line.")
    endif()
  endif()
  include(FetchContent)
  FetchContent_Declare(inih GIT_REPOSITORY https://github.com/benhoyt/inih.git GIT_TAG ${TAVU_INIH_TAG})
  FetchContent_GetProperties(inih)
  if(NOT inih_POPULATED)
    FetchContent_Populate(inih)
  endif()
  # inih builds with meson; its one source file is all we need.
  add_library(inih_static STATIC ${inih_SOURCE_DIR}/ini.c)
  target_include_directories(inih_static PUBLIC ${inih_SOURCE_DIR})
  add_library(inih::inih ALIAS inih_static)
  set(TAVU_HAVE_INIH ON)
  return()
endif()

# No inih for Windows: every source still compiles (against the Linux
# package's header when it is there), the Windows tests that need no
# configuration loader run, and the module is not linked.
add_library(inih_headers INTERFACE)
if(EXISTS /usr/include/ini.h)
  # Only ini.h, copied, so that no other Linux header can be picked up.
  file(COPY /usr/include/ini.h DESTINATION ${CMAKE_BINARY_DIR}/inih-header)
  target_include_directories(inih_headers INTERFACE ${CMAKE_BINARY_DIR}/inih-header)
endif()
add_library(inih::inih ALIAS inih_headers)
message(WARNING "inih for Windows was not found: the sources are compiled and the Windows tests "
                "run, but tavu_win.xpl is NOT linked. Give FETCHCONTENT_SOURCE_DIR_INIH, "
                "-DTAVU_FETCH_INIH=ON, or install inih with a package manager (vcpkg: inih).")
