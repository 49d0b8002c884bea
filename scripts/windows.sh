#!/usr/bin/env bash
# Cross-builds the Windows module with MinGW-w64 and runs the Windows tests
# under wine, in a wine prefix of its own under the build folder.
#   scripts/windows.sh                      # build and test
#   scripts/windows.sh -DFETCHCONTENT_SOURCE_DIR_INIH=/path/to/inih   # with inih's source: links tavu_win.xpl
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
build=build/windows
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"

export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The wine server and wine's helper processes start once, with their output
# sent away: they outlive each test and would otherwise hold CTest's pipes.
if [ ! -d "$WINEPREFIX/dosdevices" ]; then
  wineboot -i </dev/null >/dev/null 2>&1 || true
fi
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
status=0
ctest --test-dir "$build" --output-on-failure || status=$?
wineserver -k </dev/null >/dev/null 2>&1 || true
if [ -f "$build/tavu_win.xpl" ]; then
  echo "Windows module: $build/tavu_win.xpl"
else
  echo "tavu_win.xpl was NOT linked (no inih for Windows); every source was compiled and the Windows tests ran."
fi
exit $status
