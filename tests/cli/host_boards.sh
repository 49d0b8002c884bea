#!/usr/bin/env bash
# tavu-host with several boards: --port2 to --port4 set boards 2 to 4's port
# lines as --port sets board 1's (the value where it stands, else a section
# and line added at the end, every other line kept where it was), and the
# start line names each board's port.
set -euo pipefail
bin=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
trap 'rm -rf "$w"' EXIT
host() { "$bin/tavu-host" --seconds 0.2 "$@" < /dev/null; }

# A file of the user's own that names board 2 in its middle: --port2 sets
# that value in place; board 4, which it does not name, gets its section and
# line at the end; the other lines stay as they were, each at its number.
own="$w/own/Resources/plugins/tavu_quintrel.ini"
mkdir -p "$(dirname "$own")"
printf '[serial]\r\nport = ttyS1 ; mine\r\n[serial2]\r\nport = ttyS2   ; right seat\r\nreconnect = on\r\n[Board2.Key0005]\r\nmode = command\r\ncommand = sim/none\r\n' > "$own"
cp "$own" "$w/before.ini"
host --root "$w/own" --port2 ttyS7 --port4 ttyS9 > "$w/set.out" 2>&1
grep -qF "running with the configuration already in $own, its port ttyS1 unchanged; board 2's port ttyS2 set to ttyS7 (--port2); board 4's port none set to ttyS9 (--port4)" "$w/set.out"
size=$(stat -c %s "$w/before.ini")
head -c "$size" "$own" | sed 's/ttyS7/ttyS2/' | cmp - "$w/before.ini"
[ "$(tail -c +$((size + 1)) "$own")" = "$(printf '[serial4]\nport = ttyS9')" ]
cp "$own" "$w/set.ini"

# The runs below are independent: they run side by side.
# Run again as it is now: unchanged, and said so with each board's port.
host --root "$w/own" --port ttyS1 > "$w/same.out" 2>&1 &
# A new folder gets the example with each port given; a temporary one names
# its ports too. One board alone is told as it always was.
host --root "$w/new" --port ttyA --port3 ttyC > "$w/new.out" 2>&1 &
printf '[serial]\nport = ttyT\n' > "$w/temp.ini"
host --config "$w/temp.ini" --port2 ttyB > "$w/temp.out" 2>&1 &
host --root "$w/one" --port ttyA > "$w/one.out" 2>&1 &
# An aircraft's own file names a board's port: it wins over the option once
# the aircraft is loaded, and the host says so.
mkdir -p "$w/air/Aircraft/Demo"
printf '[serial2]\nport = ttyOwn2\n' > "$w/air/Aircraft/Demo/tavu_quintrel.ini"
host --root "$w/air" --port ttyA --port2 ttyB > "$w/air.out" 2>&1 &
# At the plugin's limit, a section added for board 2 costs comment text of
# the copy run here, never a line, as --port's longer name does.
python3 - "$w/limit.ini" <<'PY'
import sys
head = "[serial]\nport = ttyS8\n[mode]\nlog = on\n"
comment = "; " + "c" * 60 + "\n"
body = head + comment * ((1024 * 1024 - len(head)) // len(comment))
open(sys.argv[1], "w").write(body + ";" * (1024 * 1024 - len(body) - 1) + "\n")
PY
host --root "$w/limit" --config "$w/limit.ini" --port2 ttyS9 > "$w/limit.out" 2>&1 &
for job in $(jobs -p); do wait "$job"; done

cmp "$own" "$w/set.ini"
grep -qF "unchanged (port ttyS1; board 2's port ttyS7; board 4's port ttyS9)" "$w/same.out"
grep -q "made it, a copy of .*tavu_quintrel.ini (port ttyA, from --port; board 3's port ttyC, from --port3)$" "$w/new.out"
ini="$w/new/Resources/plugins/tavu_quintrel.ini"
grep -q "^port = ttyA" "$ini"
[ "$(tail -n 2 "$ini")" = "$(printf '[serial3]\nport = ttyC')" ]
grep -qx "tavu-host: running with a copy of $w/temp.ini (port ttyT; board 2's port ttyB, from --port2)" "$w/temp.out"
grep -q "made it, a copy of .*tavu_quintrel.ini (port ttyA, from --port)$" "$w/one.out"
grep -qF "the plugin loads Aircraft/Demo/tavu_quintrel.ini; its board 2 port ttyOwn2 wins over --port2 once the aircraft is loaded" "$w/air.out"
copy="$w/limit/Resources/plugins/tavu_quintrel.ini"
[ "$(stat -c %s "$copy")" -eq $((1024 * 1024)) ]
[ "$(wc -l < "$copy")" -eq $(( $(wc -l < "$w/limit.ini") + 2 )) ]
[ "$(tail -n 2 "$copy")" = "$(printf '[serial2]\nport = ttyS9')" ]
grep -q "with the port of --port2 would hold $((1024 * 1024 + 23)) bytes.*the copy run here has 23 bytes less" "$w/limit.out"

# One device for two boards, or a line break in a port: refused at once,
# nothing written.
refused() {  # refused WHAT ARGS...
  local what=$1
  shift
  if host --root "$w/own" "$@" > "$w/refused.out" 2>&1; then
    echo "tavu-host took $*"; exit 1
  fi
  grep -qF "tavu-host: $what" "$w/refused.out"
  cmp "$own" "$w/set.ini"
}
refused "--port2 and --port3 both name ttyS5; each board needs a port of its own" --port2 ttyS5 --port3 ttyS5
refused "--port and --port2 both name ttys7; each board needs a port of its own" --port ttyS7 --port2 ttys7
refused "--port4 holds a control character (0x09)" --port4 "$(printf 'a\tb')"
refused "--port3 holds a control character (0x0A)" --port3 "$(printf 'a\nb')"
