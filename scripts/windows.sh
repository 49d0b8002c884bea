#!/usr/bin/env bash
# Cross-builds the Windows module with MinGW-w64 and runs the Windows tests
# under wine, in a wine prefix of its own under the build folder.
#   scripts/windows.sh                 # build tavu_win.xpl and test it
#   scripts/windows.sh -DFETCHCONTENT_SOURCE_DIR_INIH=path/to/inih-r55
#   scripts/windows.sh --compile-only  # no inih needed: compile everything, run what links
#   scripts/windows.sh --no-test       # build only (scripts/package.sh)
# inih r55's source is taken from ../shared/inih-r55 beside the project when
# it is there, otherwise downloaded (needs the network). Without
# --compile-only the script fails when tavu_win.xpl could not be linked.
set -euo pipefail
compile_only=0
no_test=0
have_inih=0
args=()
for a in "$@"; do
  case "$a" in
    --compile-only) compile_only=1 ;;
    --no-test) no_test=1 ;;
    -DFETCHCONTENT_SOURCE_DIR_INIH=*|-DFETCHCONTENT_SOURCE_DIR_INIH:*=*)
      # A relative path is the caller's, not the project folder's.
      dir=${a#*=}
      [ -n "$dir" ] && dir=$(realpath -m -- "$dir")
      args+=("-DFETCHCONTENT_SOURCE_DIR_INIH:PATH=$dir")
      have_inih=1 ;;
    *) args+=("$a") ;;
  esac
done
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
if [ $have_inih -eq 0 ]; then
  if [ -f ../shared/inih-r55/ini.c ]; then
    args+=("-DFETCHCONTENT_SOURCE_DIR_INIH:PATH=$(realpath ../shared/inih-r55)")
  elif [ $compile_only -eq 0 ]; then
    args+=(-DTAVU_FETCH_INIH=ON)
  fi
fi
build=build/windows
# cpp-httplib's whole header for the editor in tavu-config.exe.
args+=("-DTAVU_HTTPLIB_SOURCE_DIR=$(scripts/httplib_source.sh)")
# The Linux checker, when built, for the Windows checker's report to be held to.
if [ -x build/release/tools/tavu-config ]; then
  args+=("-DTAVU_LINUX_CONFIG_CHECKER=$PWD/build/release/tools/tavu-config")
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release \
  ${args[@]+"${args[@]}"} >/dev/null
rm -f "$build/tavu_win.xpl"  # made again below when it can be linked
cmake --build "$build" -j "$(nproc)"
if [ ! -f "$build/tavu_win.xpl" ] && [ $compile_only -eq 0 ]; then
  echo "windows.sh: tavu_win.xpl was NOT linked: no inih for Windows was found." >&2
  echo "  Give -DFETCHCONTENT_SOURCE_DIR_INIH=/path/to/inih-r55, build online, or run with --compile-only." >&2
  exit 1
fi
if [ $no_test -eq 1 ]; then
  exit 0
fi

export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The wine server and wine's helper processes start once, with their output
# sent away: they outlive each test and would otherwise hold CTest's pipes.
# A new prefix is made first, and its server let go (-w waits for it):
# a persistent server asked for while the first one winds down would leave
# the tests talking to a server that exits under them.
if [ ! -d "$WINEPREFIX/dosdevices" ]; then
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
fi
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
status=0
ctest --test-dir "$build" --output-on-failure -j 2 || status=$?
wineserver -k </dev/null >/dev/null 2>&1 || true
if [ -f "$build/tavu_win.xpl" ]; then
  echo "Windows module: $build/tavu_win.xpl"
else
  echo "Compile-only run: tavu_win.xpl was not linked (no inih for Windows); every source was compiled and the Windows tests ran."
fi
exit $status
