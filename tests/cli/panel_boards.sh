#!/usr/bin/env bash
# Two boards as a user runs them: a virtual panel per board (--board 2 for
# the second), the host given each one's port. A press on each board performs
# that board's record of the same button, each board's display follows its
# own selectors, and each program names its board.
set -euo pipefail
bin=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
pids=()
trap 'for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null || true; done; rm -rf "$w"' EXIT

# Button 5 lowers the flaps on board 1 and toggles the gear on board 2.
printf '[Key0005]\nmode = command\ncommand = sim/flight_controls/flaps_down\n[Board2.Key0005]\nmode = command\ncommand = sim/flight_controls/landing_gear_toggle\n' \
  > "$w/boards.ini"

"$bin/tavu-panel" --pty --link "$w/b1" --wait-ready 30 --run "radio NAV1; click 5" > "$w/b1.out" 2>&1 &
p1=$!
"$bin/tavu-panel" --pty --link "$w/b2" --board 2 --wait-ready 30 --run "radio COM2; click 5" > "$w/b2.out" 2>&1 &
p2=$!
pids+=("$p1" "$p2")
for _ in $(seq 200); do [ -e "$w/b1" ] && [ -e "$w/b2" ] && break; sleep 0.05; done
"$bin/tavu-host" --root "$w/sim" --config "$w/boards.ini" --port "$w/b1" --port2 "$w/b2" --trace --seconds 60 \
  < /dev/null > "$w/host.out" 2>&1 &
host=$!
pids+=("$host")
rc=0
wait "$p1" || rc=$?
wait "$p2" || rc=$?
kill -INT "$host"
wait "$host" || true
cat "$w/b1.out" "$w/b2.out" "$w/host.out"
[ $rc -eq 0 ]

grep -qF "made it, a copy of $w/boards.ini (port $w/b1, from --port; board 2's port $w/b2, from --port2)" "$w/host.out"
grep -q "^tavu-panel: pseudo-terminal .* (put it as \[serial\] port)$" "$w/b1.out"
grep -q "^tavu-panel: board 2: pseudo-terminal .* (put it as \[serial2\] port)$" "$w/b2.out"
grep -q "^radio NAV1 *\[NAV1 " "$w/b1.out"
grep -q "^radio COM2 *\[COM2 " "$w/b2.out"
[ "$(grep -c "command begin sim/flight_controls/flaps_down" "$w/host.out")" -eq 1 ]
[ "$(grep -c "command begin sim/flight_controls/landing_gear_toggle" "$w/host.out")" -eq 1 ]
