#!/usr/bin/env bash
# Builds both modules as released (stripped) and writes the release package
# dist/tavu-<version>.zip, and dist/SHA256SUMS beside it. The zip's top, laid
# out for the user:
#   README.txt, CHANGELOG.md          for users: what it is, installing, the log
#   LICENSE.txt, licenses/            tavu's licence (MIT) and inih's, cpp-httplib's and
#                                     nlohmann-json's
#   tavu/64/win.xpl, tavu/64/lin.xpl  the plugin folder for Resources/plugins/
#   tavu_quintrel.ini                 the example configuration on COM3, for Resources/plugins/
#   tavu_profiles/                    empty, for Resources/plugins/: the aircraft profiles' folder
#   docs/                             configuration, troubleshooting (with status_window.png), protocol, editor
#   tools/                            tavu-host.exe, tavu-config.exe, the XPLM_64.dll that
#                                     tavu-host.exe runs the module against, README.txt
#   tools/linux/                      tavu-host and tavu-config for Linux, built as
#                                     lin.xpl is for glibc 2.31
# scripts/check_package.py checks exactly that. The same commit gives the
# same bytes: the programs and DLLs carry no link time, the zip's entries
# come in a fixed order with the commit's time. --relink removes the shipped
# modules and programs first, so that they are linked again (CI builds the
# package twice and compares). Other arguments go to scripts/windows.sh
# (e.g. -DFETCHCONTENT_SOURCE_DIR_INIH=path).
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
args=()
inih=
fetch=0
relink=0
for a in "$@"; do
  case "$a" in
    --relink) relink=1 ;;
    -DFETCHCONTENT_SOURCE_DIR_INIH=*|-DFETCHCONTENT_SOURCE_DIR_INIH:*=*)
      dir=${a#*=}; inih=$(cd "$here" && realpath -m -- "$dir")
      args+=("-DFETCHCONTENT_SOURCE_DIR_INIH:PATH=$inih") ;;
    -DTAVU_FETCH_INIH=ON|-DTAVU_FETCH_INIH:BOOL=ON) fetch=1; args+=("$a") ;;
    *) args+=("$a") ;;
  esac
done
version=$(sed -n 's/^project(tavu VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# inih r55's source, where scripts/windows.sh takes it from (../shared/inih-r55
# beside the project), found before anything is configured: without it the
# Windows build would try to download it.
if [ -z "$inih" ] && [ $fetch -eq 0 ]; then
  if [ -f ../shared/inih-r55/ini.c ]; then
    inih=$(realpath ../shared/inih-r55)
    args+=("-DFETCHCONTENT_SOURCE_DIR_INIH:PATH=$inih")
  else
    echo "package.sh: inih r55's source was not found in ../shared/inih-r55 (beside the project)." >&2
    echo "  Put it there, give -DFETCHCONTENT_SOURCE_DIR_INIH=/path/to/inih-r55, or -DTAVU_FETCH_INIH=ON to download it." >&2
    exit 1
  fi
fi
if [ -n "$inih" ] && [ ! -f "$inih/ini.c" ]; then
  echo "package.sh: $inih holds no ini.c: not inih r55's source." >&2
  exit 1
fi
scripts/setup.sh
if [ $relink -eq 1 ]; then
  rm -f build/release/tavu_lin.xpl build/release/dist-tools/tavu-config build/release/dist-tools/tavu-host \
    build/windows/tavu_win.xpl build/windows/tavu-host.exe build/windows/tavu-config.exe build/windows/XPLM_64.dll
fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tavu_lin tavu-config-dist tavu-host-dist
scripts/windows.sh --no-test ${args[@]+"${args[@]}"}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/tavu-$version"
mkdir -p "$pkg/tavu/64" "$pkg/tools/linux" "$pkg/docs" "$pkg/licenses" "$pkg/tavu_profiles"
cp build/windows/tavu_win.xpl "$pkg/tavu/64/win.xpl"  # linked with -s
strip --strip-unneeded -o "$pkg/tavu/64/lin.xpl" build/release/tavu_lin.xpl
# What ships must load on glibc 2.31 and export the five entry points only.
python3 scripts/check_lin_module.py "$pkg/tavu/64/lin.xpl"
cp build/windows/tavu-host.exe build/windows/tavu-config.exe build/windows/XPLM_64.dll "$pkg/tools/"
# The Linux tools, for the same systems as lin.xpl.
for t in tavu-config tavu-host; do
  strip --strip-unneeded -o "$pkg/tools/linux/$t" "build/release/dist-tools/$t"
  python3 scripts/check_lin_module.py --program "$pkg/tools/linux/$t"
done

# The texts for users, with the version filled in.
sed "s/@VERSION@/$version/g" package/README.txt > "$pkg/README.txt"
sed "s/@VERSION@/$version/g" package/tools/README.txt > "$pkg/tools/README.txt"
cp CHANGELOG.md "$pkg/"
cp LICENSE "$pkg/LICENSE.txt"
cp docs/configuration.md docs/troubleshooting.md docs/protocol.md docs/editor.md docs/editor*.png docs/status_window.png "$pkg/docs/"

# The example for the demo, made for Windows users: the port COM3, with how
# to find the number and the Linux form in comments. The example's [serial]
# lines are replaced; the package is not made when they have changed.
python3 - examples/tavu_quintrel.ini "$pkg/tavu_quintrel.ini" <<'PY'
import sys
src, out = sys.argv[1:3]
text = open(src, newline="").read()
old = ("; Linux: a device name under /dev, or a full path. Windows: COM3 and so on.\n"
       "port = ttyUSB0\n")
new = ("; The panel's port. Windows: COM and its number, as Device Manager shows it\n"
       "; under \"Ports (COM & LPT)\" (for example \"USB Serial Port (COM3)\"; unplug\n"
       "; the panel to see which entry goes away). Linux: a device name under /dev,\n"
       "; or a full path, for example\n"
       ";   port = ttyUSB0\n"
       ";   port = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
       "port = COM3\n")
if text.count(old) != 1:
    sys.exit("package.sh: the [serial] port lines of %s changed; update the package's version of them" % src)
open(out, "w", newline="").write(text.replace(old, new))
PY

# inih is linked into both modules: its licence goes with them.
inih=$(sed -n 's/^FETCHCONTENT_SOURCE_DIR_INIH:PATH=//p' build/windows/CMakeCache.txt)
for f in "$inih/LICENSE.txt" build/windows/_deps/inih-src/LICENSE.txt; do
  if [ -f "$f" ]; then
    cp "$f" "$pkg/licenses/inih-LICENSE.txt"
    break
  fi
done
if [ ! -f "$pkg/licenses/inih-LICENSE.txt" ]; then
  echo "package.sh: inih's LICENSE.txt not found beside its source" >&2
  exit 1
fi

# cpp-httplib and nlohmann-json are built into tavu-config.exe and
# tools/linux/tavu-config (the editor):
# their licences, as Debian gives them, go with it.
cp /usr/share/doc/libcpp-httplib-dev/copyright "$pkg/licenses/cpp-httplib-LICENSE.txt"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$pkg/licenses/nlohmann-json-LICENSE.txt"

mkdir -p dist
out="$PWD/dist/tavu-$version.zip"
rm -f "$out"
# Python's zipfile (python3 is already needed): each folder, then its files,
# in sorted order, all with the time of the last commit, so that the same
# sources give the same zip.
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)
python3 - "$pkg" "$out" "$stamp" <<'PY'
import os, sys, time, zipfile
root, out, stamp = sys.argv[1:4]
when = time.gmtime(int(stamp))[:6]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        rel = os.path.relpath(folder, root)
        if rel != ".":
            info = zipfile.ZipInfo(rel + "/", when)
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, "")
        for f in sorted(files):
            path = os.path.join(folder, f)
            info = zipfile.ZipInfo(os.path.relpath(path, root), when)
            info.external_attr = (0o755 if os.access(path, os.X_OK) else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as fh:
                z.writestr(info, fh.read())
    for i in z.infolist():
        print("%9d  %s" % (i.file_size, i.filename))
PY
(cd dist && sha256sum "tavu-$version.zip" > SHA256SUMS)
echo "Package: $out"
echo "Checksum: $PWD/dist/SHA256SUMS"
