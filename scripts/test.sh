#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite, the
# editor's test in a real browser included. As root every package is
# installed; otherwise the packages the build needs must be there (they are
# named), and a test whose parts are missing is left out and named in the
# summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
left_out=()
if ! said=$(scripts/setup.sh --browser 2>&1); then
  left_out+=("browser.editor, the editor in a real browser: $(echo "$said" | tr '\n' ' ')")
fi
jobs=$(nproc)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
rc=0
ctest --preset release -j "$jobs" || rc=$?
if [ ${#left_out[@]} -gt 0 ]; then
  echo
  echo "Left out of this run (the rest of the suite ran):"
  printf '  %s\n' "${left_out[@]}"
fi
exit $rc
