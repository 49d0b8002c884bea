#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (add --windows
# for the Windows cross-build, --fuzz for the fuzzers, --browser for the
# configuration editor's tests in a real browser). As root it
# installs the missing packages itself; otherwise it names them.
set -euo pipefail
pkgs=(cmake g++ make pkg-config python3 libinih-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev)
# --windows: the cross compiler, wine for the Windows tests, GoogleTest's source,
# dpkg-dev to unpack cpp-httplib's source package (scripts/httplib_source.sh).
if [ "${1:-}" = "--windows" ]; then
  pkgs+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest dpkg-dev)
fi
# --fuzz: clang with libFuzzer and the sanitizer runtimes.
if [ "${1:-}" = "--fuzz" ]; then
  pkgs+=(clang libclang-rt-14-dev)
fi
# --browser: headless Chromium with its driver, and Selenium to drive it.
if [ "${1:-}" = "--browser" ]; then
  pkgs+=(chromium chromium-driver python3-selenium)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
