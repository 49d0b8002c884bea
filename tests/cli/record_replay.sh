#!/usr/bin/env bash
# The two programs as a user runs them: the virtual panel records a scripted
# session with the plugin in the host program; a replay of that recording into
# a freshly started plugin must give the same replies (--check).
set -euo pipefail
bin=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
trap 'rm -rf "$w"' EXIT

session() {  # session LINK PANEL-ARGS...
  local link=$1; shift
  "$bin/tavu-panel" --pty --link "$w/$link" "$@" > "$w/$link.out" 2>&1 &
  local panel=$!
  while [ ! -e "$w/$link" ]; do sleep 0.05; done
  "$bin/tavu-host" --quiet --root "$w/sim-$link" --port "$w/$link" < /dev/null &
  local host=$!
  local rc=0
  wait "$panel" || rc=$?
  kill -INT "$host"
  wait "$host" || true
  cat "$w/$link.out"
  return $rc
}

session rec --gap 250 --run "radio NAV1; turn radio +2; step; turn radio -1; ap HDG; click 58" --record "$w/rec.txt"
grep -q "STBY    110<450>" "$w/rec.out"
session replay --replay "$w/rec.txt" --check
grep -q ", 0 differ" "$w/replay.out"
