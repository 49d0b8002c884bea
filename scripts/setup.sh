#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine. Any of
# --windows (the Windows cross-build), --fuzz (the fuzzers), --browser (the
# configuration editor's tests in a real browser) and --format (the format
# check) adds its packages, several at once as well. As root it installs the missing packages itself;
# otherwise it names them and exits with status 1.
set -euo pipefail
pkgs=(cmake g++ make pkg-config python3 libinih-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev)
for flag in "$@"; do
  case "$flag" in
    # The cross compiler, wine for the Windows tests, GoogleTest's source,
    # dpkg-dev to unpack cpp-httplib's source package (scripts/httplib_source.sh).
    --windows) pkgs+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest dpkg-dev) ;;
    # clang with libFuzzer and the sanitizer runtimes.
    --fuzz) pkgs+=(clang libclang-rt-14-dev) ;;
    # Headless Chromium with its driver, and Selenium to drive it.
    --browser) pkgs+=(chromium chromium-driver python3-selenium) ;;
    # clang-format for the format check (scripts/check_format.sh).
    --format) pkgs+=(clang-format) ;;
    *)
      echo "setup.sh: unknown option $flag (options: --windows, --fuzz, --browser, --format, any of them together)" >&2
      exit 2
      ;;
  esac
done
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
