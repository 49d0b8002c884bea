#!/usr/bin/env bash
# tavu-host shows the plugin's status window as text: the console command
# "status" opens the window and prints it, --status-at-end prints it once
# before the plugin stops. Each step waits for the line it needs.
set -euo pipefail
bin=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
host=
cleanup() {
  if [ -n "$host" ]; then kill "$host" 2>/dev/null || true; wait "$host" 2>/dev/null || true; fi
  rm -rf "$w"
}
trap cleanup EXIT

# Waits (at most 20 s) until FILE holds a line matching PATTERN.
wait_line() {
  for _ in $(seq 400); do
    grep -q -- "$2" "$1" && return 0
    sleep 0.05
  done
  echo "never came: $2"; cat "$1"; exit 1
}

mkfifo "$w/in"
"$bin/tavu-host" --root "$w/sim" --port "$w/no-such-tty" --status-at-end < "$w/in" > "$w/out" 2>&1 &
host=$!
exec 3> "$w/in"
wait_line "$w/out" "serial port $w/no-such-tty could not be opened"
echo status >&3
wait_line "$w/out" "^  frames received 0, replies sent 0, panel events dropped 0$"
echo quit >&3
exec 3>&-
wait "$host"
host=

# Printed twice: for the command, and at the end.
test "$(grep -c '^== QuintrelIO status ==$' "$w/out")" = 2
test "$(grep -c '^Reload   Clear   Copy to log$' "$w/out")" = 2
for line in '^Link$' \
            "^  serial port $w/no-such-tty could not be opened: No such file or directory; waiting to reconnect$" \
            '^  no frame received yet$' \
            '^Configuration$' \
            '^  file in force: aircraft folder, .*/Aircraft/Demo/tavu_quintrel.ini$\|^  file in force: plugins folder, Resources/plugins/tavu_quintrel.ini$' \
            '^Last events (newest first)$' \
            '^  none yet$' \
            '^Cost$'; do
  grep -q -- "$line" "$w/out" || { echo "missing: $line"; cat "$w/out"; exit 1; }
done
echo ok
