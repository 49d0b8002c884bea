# tavu_glibc_compat(target): links a Linux module so that it loads with
# glibc 2.31 and needs no C++ runtime of the system. The newer glibc symbols
# that the static C++ runtime and unwinder refer to get local definitions
# (src/support/glibc_compat_linux.cpp), and libpthread.so.0, where glibc 2.31
# keeps the thread functions, is named as needed. Not for sanitizer builds:
# their runtimes intercept the system's functions by name.
function(tavu_glibc_compat target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/support/glibc_compat_linux.cpp)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
    -Wl,--push-state,--no-as-needed,-l:libpthread.so.0,--pop-state)
endfunction()
