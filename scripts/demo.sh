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
  start_host --quiet > "$work/host.txt" 2>&1
  "$bin/tavu-panel" --pty --link "$link"
  exit 0
fi

echo "== tavu demo: the plugin runs in tavu-host, the panel is tavu-panel =="
echo "   (lines starting with 'write' and 'command' are what the plugin did in the simulator)"
start_host --trace
"$bin/tavu-panel" --pty --link "$link" --script examples/demo.panel
cleanup
host_pid=
echo "== the plugin's log: $work/sim/Resources/plugins/tavu_quintrel.log =="
