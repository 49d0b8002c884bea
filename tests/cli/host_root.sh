#!/usr/bin/env bash
# tavu-host --root on a folder of the user's own: an existing configuration is
# never replaced, the example goes only where there is none, and the host shows
# what the plugin tells about its port.
set -euo pipefail
bin=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
trap 'rm -rf "$w"' EXIT

mkdir -p "$w/own/Resources/plugins"
printf '[serial]\nport = %s/no-such-tty ; mine\n' "$w" > "$w/own/Resources/plugins/tavu_quintrel.ini"
cp "$w/own/Resources/plugins/tavu_quintrel.ini" "$w/before.ini"
"$bin/tavu-host" --root "$w/own" --seconds 1.5 < /dev/null > "$w/own.out" 2>&1
cmp "$w/before.ini" "$w/own/Resources/plugins/tavu_quintrel.ini"
grep -q "running with the configuration already in $w/own/Resources/plugins/tavu_quintrel.ini, unchanged" "$w/own.out"
grep -q "serial port $w/no-such-tty could not be opened: No such file or directory" "$w/own.out"

# Asked to install a configuration over the user's: refused, nothing written.
if "$bin/tavu-host" --root "$w/own" --port ttyS9 --seconds 0.1 < /dev/null > "$w/refused.out" 2>&1; then
  echo "--port over an existing configuration was not refused"; exit 1
fi
grep -q "exists and is never overwritten" "$w/refused.out"
cmp "$w/before.ini" "$w/own/Resources/plugins/tavu_quintrel.ini"

# An empty folder gets the example, and is told so.
"$bin/tavu-host" --root "$w/new" --port "$w/no-such-tty" --seconds 0.2 < /dev/null > "$w/new.out" 2>&1
grep -q "there was no $w/new/Resources/plugins/tavu_quintrel.ini: wrote .*tavu_quintrel.ini there" "$w/new.out"
grep -q "^port = $w/no-such-tty" "$w/new/Resources/plugins/tavu_quintrel.ini"
