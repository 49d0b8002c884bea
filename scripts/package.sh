#!/usr/bin/env bash
# Builds both modules as released (stripped) and writes the release package
# dist/tavu-<version>.zip in the simulator's layout:
#   tavu/64/win.xpl, tavu/64/lin.xpl    the plugin folder for Resources/plugins/
#   tavu_quintrel.ini                   the example configuration, for Resources/plugins/
#   tools/                              tavu-host.exe, tavu-config.exe and the XPLM_64.dll
#                                       that tavu-host.exe runs the module against
#   README.md, docs/, licenses/
# Arguments go to scripts/windows.sh (e.g. -DFETCHCONTENT_SOURCE_DIR_INIH=path).
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
args=()
for a in "$@"; do
  case "$a" in
    -DFETCHCONTENT_SOURCE_DIR_INIH=*|-DFETCHCONTENT_SOURCE_DIR_INIH:*=*)
      dir=${a#*=}; args+=("-DFETCHCONTENT_SOURCE_DIR_INIH:PATH=$(cd "$here" && realpath -m -- "$dir")") ;;
    *) args+=("$a") ;;
  esac
done
version=$(sed -n 's/^project(tavu VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tavu_lin
scripts/windows.sh --no-test ${args[@]+"${args[@]}"}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/tavu-$version"
mkdir -p "$pkg/tavu/64" "$pkg/tools" "$pkg/docs" "$pkg/licenses"
cp build/windows/tavu_win.xpl "$pkg/tavu/64/win.xpl"  # linked with -s
strip --strip-unneeded -o "$pkg/tavu/64/lin.xpl" build/release/tavu_lin.xpl
cp examples/tavu_quintrel.ini "$pkg/tavu_quintrel.ini"
cp build/windows/tavu-host.exe build/windows/tavu-config.exe build/windows/XPLM_64.dll "$pkg/tools/"
cat > "$pkg/tools/README.txt" <<'TXT'
tavu-host.exe runs the plugin without the simulator, against XPLM_64.dll in
this folder (a stand-in for the simulator's own library: never copy it into
the simulator). Try the panel and your configuration:
    tavu-host.exe --config ..\tavu_quintrel.ini --port COM3
tavu-config.exe checks a configuration file:
    tavu-config.exe "C:\X-Plane 12\Resources\plugins\tavu_quintrel.ini"
TXT
cp README.md "$pkg/"
cp docs/*.md "$pkg/docs/"
# inih is linked into both modules: its licence goes with them.
inih=$(sed -n 's/^FETCHCONTENT_SOURCE_DIR_INIH:PATH=//p' build/windows/CMakeCache.txt)
if [ -n "$inih" ] && [ -f "$inih/LICENSE.txt" ]; then
  cp "$inih/LICENSE.txt" "$pkg/licenses/inih-LICENSE.txt"
elif [ -f /usr/share/doc/libinih-dev/copyright ]; then
  cp /usr/share/doc/libinih-dev/copyright "$pkg/licenses/inih-copyright.txt"
fi

mkdir -p dist
out="$PWD/dist/tavu-$version.zip"
rm -f "$out"
# Python's zipfile (python3 is already needed): files in sorted order.
python3 - "$pkg" "$out" <<'PY'
import os, sys, zipfile
root, out = sys.argv[1:3]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for f in sorted(files):
            path = os.path.join(folder, f)
            z.write(path, os.path.relpath(path, root))
    for i in z.infolist():
        print("%9d  %s" % (i.file_size, i.filename))
PY
echo "Package: $out"
