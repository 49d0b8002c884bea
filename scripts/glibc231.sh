#!/usr/bin/env bash
# Runs the Linux module as it ships under a real glibc 2.31 (Debian 11's, as
# on Ubuntu 20.04): a small C host, built against that glibc, loads it with
# that glibc's own loader and libraries, talks to it over a pseudo-terminal
# and runs its life cycle, then one more and 60 loads and unloads, the heap
# in use no larger after them; then the Linux tools as they ship, and the
# compatibility probe's checks (exceptions, threads, fstat, arc4random) run
# the same way.
#
#   scripts/glibc231.sh [MODULE]    default: lin.xpl from dist/tavu-VERSION.zip,
#                                   else build/release/tavu_lin.xpl
#
# Debian 11's libc6, libc6-dev and linux-libc-dev come from Debian's archive
# (the address of this machine's own sources) into build/glibc231/, once.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=$PWD/build/glibc231
root=$cache/root
version=$(sed -n 's/^project(tavu VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

if [ ! -f "$root/lib/x86_64-linux-gnu/libc.so.6" ]; then
  mirror=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  mirror=${mirror:-http://deb.debian.org/debian}
  mkdir -p "$cache/lists/partial" "$cache/archives/partial" "$cache/debs"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bullseye main" > "$cache/sources.list"
  apt_opts=(-o "Dir::Etc::sourcelist=$cache/sources.list" -o Dir::Etc::sourceparts=/nonexistent
            -o "Dir::State::Lists=$cache/lists" -o "Dir::Cache=$cache" -o Dir::State::status=/dev/null
            -o APT::Sandbox::User="$(id -un)")
  apt-get -qq "${apt_opts[@]}" update
  pkgs=()
  for p in libc6 libc6-dev linux-libc-dev; do
    v=$(apt-cache "${apt_opts[@]}" madison "$p" | awk -F'|' '/bullseye\/main amd64/ {gsub(/ /, "", $2); print $2; exit}')
    pkgs+=("$p=$v")
  done
  (cd "$cache/debs" && apt-get -qq "${apt_opts[@]}" download "${pkgs[@]}")
  rm -rf "$root.tmp"
  for d in "$cache"/debs/*.deb; do dpkg-deb -x "$d" "$root.tmp"; done
  mv "$root.tmp" "$root"
  # Links to absolute paths (/lib64/ld-linux-x86-64.so.2) lead inside the tree.
  find "$root" -type l -lname '/*' | while read -r l; do ln -sfnr "$root$(readlink "$l")" "$l"; done
fi
loader=$root/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2
libs=$root/lib/x86_64-linux-gnu
"$loader" --library-path "$libs" "$libs/libc.so.6" | head -1

# The host, against glibc 2.31's headers and libraries.
# Its start files and libraries come from the tree (-B, -L), none from this
# machine's own.
env -u LIBRARY_PATH gcc --sysroot="$root" -B"$root/usr/lib/x86_64-linux-gnu/" \
  -L"$root/usr/lib/x86_64-linux-gnu" -L"$libs" \
  -std=c11 -O2 -Wall -Wextra -Werror -rdynamic -static-libgcc \
  -o "$cache/host231" tests/compat/host231.c -ldl
highest=$(readelf -W -V "$cache/host231" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -1)
if [ "$(printf '%s\n2.31\n' "$highest" | sort -V | tail -1)" != 2.31 ]; then
  echo "the host needs GLIBC_$highest: not built for glibc 2.31" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
module=${1:-}
if [ -z "$module" ]; then
  if [ -f "dist/tavu-$version.zip" ]; then
    module=$work/lin.xpl
    python3 -c 'import sys, zipfile; open(sys.argv[2], "wb").write(zipfile.ZipFile(sys.argv[1]).read("tavu/64/lin.xpl"))' \
      "dist/tavu-$version.zip" "$module"
    echo "module: tavu/64/lin.xpl from dist/tavu-$version.zip"
  else
    module=$PWD/build/release/tavu_lin.xpl
    echo "module: $module"
  fi
fi
module=$(realpath "$module")

mkdir -p "$work/sim/Resources/plugins"
"$loader" --library-path "$libs" "$cache/host231" "$module" "$work/sim" 2> "$work/host.err" > /dev/null \
  || { cat "$work/host.err"; exit 1; }
cat "$work/host.err"

# The Linux tools as they ship (tools/linux/ of the zip, else the build's),
# run by glibc 2.31's loader: the checker on the example, the host with the
# module above for a second. (Started through the loader, the host cannot
# find the package from its own folder: it is told where everything is.)
if [ -f "dist/tavu-$version.zip" ]; then
  python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for t in ("tavu-config", "tavu-host"):
    open(sys.argv[2] + "/" + t, "wb").write(z.read("tools/linux/" + t))' "dist/tavu-$version.zip" "$work"
  echo "tools: tools/linux/ from dist/tavu-$version.zip"
else
  cp build/release/dist-tools/tavu-config build/release/dist-tools/tavu-host "$work/"
  echo "tools: build/release/dist-tools/"
fi
run231() { "$loader" --library-path "$libs" "$@"; }
run231 "$work/tavu-config" --version
run231 "$work/tavu-config" examples/tavu_quintrel.ini > "$work/check.out" || { cat "$work/check.out"; exit 1; }
tail -1 "$work/check.out"
run231 "$work/tavu-host" --module "$module" --config examples/tavu_quintrel.ini --root "$work/hostroot" \
  --port "$work/no-such-port" --seconds 1 < /dev/null > "$work/host.out" 2>&1 || { cat "$work/host.out"; exit 1; }
grep "started\|could not be opened" "$work/host.out"
# The editor of the shipped tool: it serves its page and its API, saves, and stops.
printf '[mode]\nlog = on\n' > "$work/edit.ini"
python3 - "$loader" "$libs" "$work/tavu-config" "$work/edit.ini" <<'PY'
import json, re, subprocess, sys, urllib.request
loader, libs, tool, ini = sys.argv[1:5]
p = subprocess.Popen([loader, "--library-path", libs, tool, "--edit", ini, "--listen", "0"],
                     stdout=subprocess.PIPE, text=True)
line = ""
while "token=" not in line:
    line = p.stdout.readline()
    if not line:
        sys.exit("the editor ended before it served")
base, token = re.search(r"(http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]+)", line).groups()
def call(path, body=None):
    req = urllib.request.Request(base + path, data=None if body is None else json.dumps(body).encode(),
                                 headers={"X-Tavu-Token": token, "Content-Type": "application/json"})
    return json.load(urllib.request.urlopen(req, timeout=10))
page = urllib.request.urlopen(base + "/?token=" + token, timeout=10).read()
assert b"tavu configuration editor" in page
state = call("/api/state")
mode = next(s for s in state["sections"] if s["name"] == "mode")
call("/api/edit", {"revision": state["revision"], "ops": [{"op": "set", "record": mode["id"], "key": "log", "value": "off"}]})
call("/api/save", {})
call("/api/quit", {})
assert p.wait(10) == 0
assert open(ini).read() == "[mode]\nlog = off\n", open(ini).read()
print("editor: served, edited, saved and stopped")
PY

probe=build/release/tests/glibc_compat_probe.so
if [ -f "$probe" ]; then
  echo "probe: $probe"
  "$loader" --library-path "$libs" "$cache/host231" --probe "$PWD/$probe" > /dev/null
fi
