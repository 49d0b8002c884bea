#!/usr/bin/env bash
# The format check: every C and C++ file git tracks under src/, tools/ and
# tests/ (*.c, *.cpp, *.h) must be exactly as clang-format lays it out with
# the tree's .clang-format. Names each file that differs and the command that
# mends them; status 1 then.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --format
mapfile -t files < <(git ls-files 'src/*.c' 'src/*.cpp' 'src/*.h' 'tools/*.c' 'tools/*.cpp' 'tools/*.h' \
  'tests/*.c' 'tests/*.cpp' 'tests/*.h')
drifted=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" > /dev/null 2>&1 || drifted+=("$f")
done
if [ ${#drifted[@]} -gt 0 ]; then
  echo "check_format.sh: ${#drifted[@]} of ${#files[@]} files differ from .clang-format ($(clang-format --version)):" >&2
  printf '  %s\n' "${drifted[@]}" >&2
  echo "mend them with: clang-format -i ${drifted[*]}" >&2
  exit 1
fi
echo "check_format.sh: ${#files[@]} files of src/, tools/ and tests/ as .clang-format lays them out"
