#!/usr/bin/env bash
# tavu-host with an aircraft's profile, as a user tries one without the
# simulator: --aircraft makes the plugin read tavu_profiles/NAME.ini (and the
# host says so), --values and the console's set and get change what the
# panel shows, and --port wins over the port a root's configuration names,
# that file changed in its port's value alone.
set -euo pipefail
bin=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
pids=()
trap 'for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null || true; done; rm -rf "$w"' EXIT

acf="Aircraft/Laminar Research/Cessna 172 SP/Cessna_172SP.acf"
power=sim/cockpit2/switches/avionics_power_on
mkdir -p "$w/root/Resources/plugins/tavu_profiles"
printf '[serial]\nport = %s/old-link ; the first run'"'"'s\nreconnect = on\n' "$w" > "$w/root/Resources/plugins/tavu_quintrel.ini"
# The profile switches the displays by the avionics' power and gives button
# 59 the flaps' command.
printf '[mode]\noverlay = key\n[display]\npower = %s\n[Key003B]\nmode = command\ncommand = sim/flight_controls/flaps_down\n' "$power" \
  > "$w/root/Resources/plugins/tavu_profiles/Cessna_172SP.ini"
printf '; the avionics on\n%s = 1\n\nsim/cockpit/radios/com1_freq_hz = 12345\n' "$power" > "$w/values"

# until_said FILE TEXT: waits (bounded) for a line of FILE that holds TEXT.
until_said() {
  for _ in $(seq 600); do grep -qF -- "$2" "$1" && return 0; sleep 0.05; done
  echo "never said: $2"; cat "$1"; return 1
}

# panel STEPS: one run of the virtual panel on the link the host's
# configuration names (the plugin opens it again as it comes back).
panel() {
  "$bin/tavu-panel" --pty --link "$w/link" --wait-ready 30 --run "$1" > "$w/panel.out" 2>&1
  cat "$w/panel.out"
}

mkfifo "$w/console"
"$bin/tavu-host" --root "$w/root" --aircraft "$acf" --values "$w/values" --port "$w/link" --trace --seconds 90 \
  < "$w/console" > "$w/host.out" 2>&1 &
host_pid=$!
pids+=("$host_pid")
exec 9> "$w/console"

# The host named the kept configuration's port, set it to --port in the file
# (nothing else of it changed), and named the file the plugin loads.
until_said "$w/host.out" "tavu-host: loaded QuintrelIO"
grep -qF "running with the configuration already in $w/root/Resources/plugins/tavu_quintrel.ini, its port $w/old-link set to $w/link (--port)" "$w/host.out"
printf '[serial]\nport = %s/link ; the first run'"'"'s\nreconnect = on\n' "$w" | cmp - "$w/root/Resources/plugins/tavu_quintrel.ini"
grep -qF "tavu-host: aircraft $acf: no Aircraft/Laminar Research/Cessna 172 SP/tavu_quintrel.ini, the plugin loads Resources/plugins/tavu_profiles/Cessna_172SP.ini" "$w/host.out"
grep -qF "tavu-host: 2 values of $w/values set" "$w/host.out"
[ -f "$w/root/$acf" ]

# The values of the start show on the displays; the profile's key is in force.
panel "radio COM1; click 59"
grep -q "^radio COM1 *\[COM1    123.450" "$w/panel.out"
until_said "$w/host.out" "command begin sim/flight_controls/flaps_down"

# The console: get, set (an int, and an array's element), an unknown command.
echo "get sim/cockpit/radios/com1_freq_hz" >&9
until_said "$w/host.out" "tavu-host: sim/cockpit/radios/com1_freq_hz = 12345"
echo "set sim/cockpit/radios/com1_freq_hz 11950" >&9
until_said "$w/host.out" "tavu-host: sim/cockpit/radios/com1_freq_hz = 11950"
echo "set sim/aircraft/parts/acf_gear_deploy[2] 0.5" >&9
until_said "$w/host.out" "tavu-host: sim/aircraft/parts/acf_gear_deploy[2] = 0.5"
echo "set sim/aircraft/parts/acf_gear_deploy 1" >&9
until_said "$w/host.out" "tavu-host: not set: sim/aircraft/parts/acf_gear_deploy is an array of 10: give sim/aircraft/parts/acf_gear_deploy[i], i from 0 to 9"
echo "set sim/cockpit/radios/com1_freq_hz 1.5" >&9
until_said "$w/host.out" 'holds an int: "1.5" is not a whole number'
echo "set $power" >&9
until_said "$w/host.out" "tavu-host: \"set $power\" is not how set is given; the commands are: reload, status"
echo "lights on" >&9
until_said "$w/host.out" 'tavu-host: unknown command "lights on"; the commands are: reload, status, state, set NAME VALUE'
panel "radio COM1"
grep -q "^radio COM1 *\[COM1    119.500" "$w/panel.out"

# The profile's power setting: the avionics off blank every display.
echo "set $power 0" >&9
until_said "$w/host.out" "tavu-host: $power = 0"
panel "radio COM1"
grep -q "^radio COM1 " "$w/panel.out"
! grep -q "COM1    119" "$w/panel.out"

echo quit >&9
exec 9>&-
wait "$host_pid"

# A values file with a line that is not NAME = VALUE: refused with its number.
printf 'a = 1\nnot a value\n' > "$w/bad-values"
if "$bin/tavu-host" --values "$w/bad-values" --seconds 0.1 < /dev/null > "$w/bad.out" 2>&1; then
  echo "a bad values file was taken"; exit 1
fi
grep -qF "cannot read the values $w/bad-values: line 2 is not \"NAME = VALUE\": not a value" "$w/bad.out"
# An aircraft outside the root: refused before anything is made.
if "$bin/tavu-host" --root "$w/r2" --aircraft ../x.acf --seconds 0.1 < /dev/null > "$w/acf.out" 2>&1; then
  echo "--aircraft ../x.acf was taken"; exit 1
fi
grep -q -- "--aircraft wants an .acf file below the root" "$w/acf.out"
[ ! -e "$w/r2" ]
echo "host_aircraft: all passed"
