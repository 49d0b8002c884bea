# inih, the INI parser, linked statically into the module.
#   Linux: Debian's libinih-dev, found with pkg-config.
#   Windows: a CMake package (vcpkg's unofficial-inih), a pkg-config package,
#   or its source: FETCHCONTENT_SOURCE_DIR_INIH=/path/to/inih, or
#   -DTAVU_FETCH_INIH=ON to download the pinned release on an online machine.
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
set(TAVU_INIH_TAG r58)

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
