#!/usr/bin/env bash
# The main job: builds the plugin and runs it in the host program with the
# virtual panel on a pseudo-terminal. By default a short scripted demo runs;
# --interactive starts the interactive panel instead (quit with q).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
bin=build/release/tools

work=$(mktemp -d /tmp/tavu-demo-XXXXXX)
link="$work/panel-tty"
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill -INT "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# The panel makes the pseudo-terminal; the host starts once its path exists.
start_host() {
  ( while [ ! -e "$link" ]; do sleep 0.05; done
    exec "$bin/tavu-host" --root "$work/sim" --port "$link" "$@" < /dev/null ) &
  host_pid=$!
}

if [ "${1:-}" = "--interactive" ]; then
  # The host's trace (every dataref write and command of the plugin, and what
  # it tells the simulator's log) shows under the panel as it comes.
  start_host --quiet --trace > "$work/host.txt" 2>&1
  "$bin/tavu-panel" --pty --link "$link" --config "$work/sim/Resources/plugins/tavu_quintrel.ini" \
    --show "$work/host.txt"
  cleanup
  host_pid=
  echo "== kept for you: $work (the host's output host.txt, the plugin's log sim/Resources/plugins/tavu_quintrel.log); rm -r $work removes it =="
  exit 0
fi

cat <<'TEXT'
== tavu demo: the plugin runs in tavu-host, the panel is tavu-panel ==
   What the lines mean:
   write   NAME = VALUE      the plugin wrote a dataref in the simulator
   command begin|end|once NAME   the plugin pressed (begin), released (end) or issued (once) a command
   STEP  [RADIO 1 |RADIO 2] [AP 1 |AP 2] leds WORD
                             the panel's step from examples/demo.panel, then the reply the plugin sent
                             after it: each [ ] holds one display's two lines, split at |; < > mark the
                             cursor (the digits the radio knob changes), [ ] inside the autopilot lines
                             the selected value; leds is the LED word in hexadecimal
   tavu-host: gear L N R  flaps F (req R)  ap mode M state S
                             the simulated aircraft every 2 s: gear legs 0 up to 1 down, flaps ratio
                             and request, the autopilot's mode and state bits
   QuintrelIO: ...           what the plugin writes into the simulator's log (the port opened, or why not)
   == QuintrelIO status ==   at the end: the plugin's status window as it would show in the simulator
                             (docs/troubleshooting.md explains each line)
TEXT
start_host --trace --status-at-end
"$bin/tavu-panel" --pty --link "$link" --script examples/demo.panel
cleanup
host_pid=
echo "== the plugin's log: $work/sim/Resources/plugins/tavu_quintrel.log =="
echo "== this run's folder $work is kept for you to look at; rm -r $work removes it =="
