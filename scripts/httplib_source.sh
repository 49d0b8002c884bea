#!/usr/bin/env bash
# Prints the folder of cpp-httplib's whole header (declarations and code),
# for the Windows build of the editor. Debian's libcpp-httplib-dev splits the
# code off into its Linux library; its source package, of the same version
# and with Debian's patches applied, holds the header whole. Fetched once
# from Debian's archive with apt (a private package list under build/, the
# system's left alone) into build/httplib-src/VERSION/.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
dir="$PWD/build/httplib-src/$version"
if [ -f "$dir/httplib.h" ]; then
  echo "$dir"
  exit 0
fi
state="$PWD/build/httplib-src/apt"
rm -rf "$state" "$dir.tmp"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources" "$dir.tmp"
# The archive the machine installs from, as a source list.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f"
  echo
done > "$state/sources/src.sources"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$state/sources/src.list"
fi
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$state/sources"
          -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" -qq update >&2
(cd "$dir.tmp" && apt-get "${apt_opts[@]}" -qq source "cpp-httplib=$version" >&2)
header=$(find "$dir.tmp" -maxdepth 2 -name httplib.h | head -1)
# The whole header defines what the split one only declares.
grep -q '^inline void Server::stop()' "$header" || { echo "httplib_source.sh: $header is not the whole header" >&2; exit 1; }
mkdir -p "$dir"
cp "$header" "$dir/httplib.h"
rm -rf "$dir.tmp" "$state"
echo "$dir"
