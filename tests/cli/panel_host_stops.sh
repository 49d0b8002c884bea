#!/usr/bin/env bash
# tavu-panel's scripts against the host program as a user runs them: its
# start-up finds the plugin ready however early the host answers (each run's
# first step is performed, without waiting out --wait-ready), and a host that
# stops in the middle of a script ends the script with "no answer from the
# plugin" and status 1 instead of a panel that waits on.
set -euo pipefail
bin=$1
example=$2
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
pids=()
trap 'for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null || true; done; rm -rf "$w"' EXIT

start_host() {  # start_host NAME: the host on the panel's link NAME
  "$bin/tavu-host" --quiet --root "$w/sim-$1" --config "$example" --port "$w/$1" < /dev/null > "$w/$1.host" 2>&1 &
  host=$!
  pids+=("$host")
}

# Start-up: the host starts after the panel, its first replies come before
# the plugin performs events. A --wait-ready far beyond the test's own time
# limit: a start-up that waits it out is a test that times out.
for run in 1 2 3; do
  "$bin/tavu-panel" --pty --link "$w/up$run" --wait-ready 600 --run "radio NAV1" > "$w/up$run.out" 2>&1 &
  panel=$!
  pids+=("$panel")
  while [ ! -e "$w/up$run" ]; do sleep 0.05; done
  start_host "up$run"
  rc=0
  wait "$panel" || rc=$?
  kill -INT "$host"
  wait "$host" || true
  cat "$w/up$run.out"
  [ $rc -eq 0 ]
  grep -q "^radio NAV1 *\[NAV1 " "$w/up$run.out"
done

# The host stops after the script's first steps: the panel's next frame gets
# no reply.
steps="radio NAV1"
for _ in $(seq 200); do steps="$steps; turn radio +1"; done
"$bin/tavu-panel" --pty --link "$w/mid" --gap 20 --run "$steps" > "$w/mid.out" 2> "$w/mid.err" &
panel=$!
pids+=("$panel")
while [ ! -e "$w/mid" ]; do sleep 0.05; done
start_host mid
until [ "$(grep -c '^turn radio +1' "$w/mid.out")" -ge 3 ]; do
  kill -0 "$panel"
  sleep 0.05
done
kill -INT "$host"
wait "$host" || true
stopped=$(date +%s%N)
rc=0
wait "$panel" || rc=$?
took=$(( ($(date +%s%N) - stopped) / 1000000 ))
cat "$w/mid.out" "$w/mid.err"
echo "the panel ended ${took} ms after the host"
[ $rc -eq 1 ]
grep -qx "tavu-panel: no answer from the plugin" "$w/mid.err"
[ "$(grep -c '^turn radio +1' "$w/mid.out")" -lt 200 ]
# A bound on a hang (the answer's wait is 2 s), not a measure of speed.
[ $took -le 3000 ]
