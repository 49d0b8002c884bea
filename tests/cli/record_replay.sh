#!/usr/bin/env bash
# The two programs as a user runs them: the virtual panel records a scripted
# session with the plugin in the host program; a replay of that recording into
# a freshly started plugin must give the same replies (--check), and a replay
# into a plugin with another configuration must be told apart.
set -euo pipefail
bin=$1
example=$2
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
trap 'rm -rf "$w"' EXIT

session() {  # session LINK CONFIG PANEL-ARGS...
  local link=$1 config=$2; shift 2
  "$bin/tavu-panel" --pty --link "$w/$link" "$@" > "$w/$link.out" 2>&1 &
  local panel=$!
  while [ ! -e "$w/$link" ]; do sleep 0.05; done
  "$bin/tavu-host" --quiet --root "$w/sim-$link" --config "$config" --port "$w/$link" < /dev/null &
  local host=$!
  local rc=0
  wait "$panel" || rc=$?
  kill -INT "$host"
  wait "$host" || true
  cat "$w/$link.out"
  return $rc
}

session rec "$example" --gap 250 --run "radio NAV1; turn radio +2; step; turn radio -1; ap HDG; click 58" \
  --record "$w/rec.txt"
grep -q "STBY    110<450>" "$w/rec.out"
grep -q "^[0-9]* = turn radio +2$" "$w/rec.txt"
session replay "$example" --replay "$w/rec.txt" --check
grep -q ", 0 differ" "$w/replay.out"

# The fine NAV1 step turned into 0.10 MHz: the replay shows another standby
# frequency from "turn radio -1" on, which no timing explains.
sed '/^\[Key2100\]/,/^\[/ s/^increment = -5$/increment = -10/' "$example" > "$w/changed.ini"
! cmp -s "$example" "$w/changed.ini"
if session changed "$w/changed.ini" --replay "$w/rec.txt" --check; then
  echo "a replay into another configuration passed the check"; exit 1
fi
grep -q "STBY    110<400>" "$w/changed.out"
grep -q "expected .*STBY    110<450>" "$w/changed.out"
grep -q ", [1-9][0-9]* differ" "$w/changed.out"
