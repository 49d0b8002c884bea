#!/usr/bin/env bash
# scripts/package.sh without inih's source at hand (an offline machine with no
# ../shared/inih-r55): it stops at once with where to put it, before any
# build folder is configured.
set -euo pipefail
src=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
trap 'rm -rf "$w"' EXIT
mkdir -p "$w/project/scripts"
cp "$src/scripts/package.sh" "$w/project/scripts/"
grep '^project(tavu VERSION' "$src/CMakeLists.txt" > "$w/project/CMakeLists.txt"

status=0
"$w/project/scripts/package.sh" > "$w/out" 2>&1 || status=$?
cat "$w/out"
[ $status -eq 1 ]
grep -q "inih r55's source was not found in ../shared/inih-r55" "$w/out"
grep -q -- "-DFETCHCONTENT_SOURCE_DIR_INIH=/path/to/inih-r55" "$w/out"
[ ! -e "$w/project/build" ] && [ ! -e "$w/project/dist" ]

# A folder given that is no inih source: told, nothing configured either.
status=0
"$w/project/scripts/package.sh" -DFETCHCONTENT_SOURCE_DIR_INIH=no-such-folder > "$w/out" 2>&1 || status=$?
cat "$w/out"
[ $status -eq 1 ]
grep -q "no-such-folder holds no ini.c" "$w/out"
[ ! -e "$w/project/build" ]

# Beside the project as scripts/windows.sh looks for it: found (the run goes
# on to the build, which this copy of the project cannot do).
mkdir -p "$w/shared/inih-r55"
touch "$w/shared/inih-r55/ini.c"
printf '#!/bin/sh\necho "setup reached"; exit 3\n' > "$w/project/scripts/setup.sh"
chmod +x "$w/project/scripts/setup.sh"
status=0
"$w/project/scripts/package.sh" > "$w/out" 2>&1 || status=$?
cat "$w/out"
[ $status -eq 3 ]
grep -q "setup reached" "$w/out"
echo "package.sh: inih found beside the project or the hint given before configuring"
