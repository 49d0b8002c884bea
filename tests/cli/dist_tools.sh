#!/usr/bin/env bash
# The Linux tools as the package ships them, in the package's layout
# (tools/linux/ beside tavu/64/lin.xpl and tavu_quintrel.ini): linked for
# glibc 2.31 without the system's C++ runtime, tavu-host finds the package's
# module and configuration from its own folder wherever it is started, and
# tavu-config checks the configuration.
set -euo pipefail
dist=$1
module=$2
example=$3
here=$(cd "$(dirname "$0")" && pwd)
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
trap 'rm -rf "$w"' EXIT
mkdir -p "$w/pkg/tools/linux" "$w/pkg/tavu/64" "$w/elsewhere"
cp "$dist/tavu-config" "$dist/tavu-host" "$w/pkg/tools/linux/"
cp "$module" "$w/pkg/tavu/64/lin.xpl"
cp "$example" "$w/pkg/tavu_quintrel.ini"
for t in tavu-config tavu-host; do
  python3 "$here/../../scripts/check_lin_module.py" --program "$w/pkg/tools/linux/$t"
done

cd "$w/elsewhere"
"$w/pkg/tools/linux/tavu-config" --version
"$w/pkg/tools/linux/tavu-config" "$w/pkg/tavu_quintrel.ini" > check.out
tail -1 check.out
grep -q "^0 errors, 0 warnings" check.out
"$w/pkg/tools/linux/tavu-host" --port "$w/no-such-tty" --seconds 1 < /dev/null > host.out 2>&1
cat host.out
grep -q "^QuintrelIO: tavu .* started" host.out
grep -q "serial port $w/no-such-tty could not be opened" host.out
