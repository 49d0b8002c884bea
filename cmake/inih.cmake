# inih, the INI parser. On Linux it comes from Debian's libinih-dev through
# pkg-config and is linked statically into the module.
if(TARGET inih::inih)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(INIH REQUIRED inih)
find_library(INIH_STATIC_LIBRARY NAMES libinih.a HINTS ${INIH_LIBRARY_DIRS} REQUIRED)
add_library(inih::inih STATIC IMPORTED GLOBAL)
set_target_properties(inih::inih PROPERTIES
  IMPORTED_LOCATION ${INIH_STATIC_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES "${INIH_INCLUDE_DIRS}")
