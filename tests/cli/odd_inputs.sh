#!/usr/bin/env bash
# The tools refuse what they cannot use, at once and with status 2, naming
# the file and the reason: special files as configuration, script or
# recording, folders they cannot lay out, options without a sound value.
set -uo pipefail
bin=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
trap 'rm -rf "$w"' EXIT
failed=0

# refused WHAT TEXT PROGRAM ARGS...: ends by itself with status 2, TEXT in
# what it said. Each takes some milliseconds (the slowest is printed); the
# bound only tells a tool that hangs (waits for ever) from a busy machine.
slowest=0
refused() {
  local what=$1 text=$2; shift 2
  local t0 rc ms
  t0=$(date +%s%N)
  timeout 10 "$@" < /dev/null > "$w/out" 2>&1
  rc=$?
  ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  [ "$ms" -gt "$slowest" ] && slowest=$ms
  if [ "$rc" != 2 ] || ! grep -qF -- "$text" "$w/out"; then
    echo "FAILED: $what: status $rc after $ms ms, wanted 2 and \"$text\"; it said:"
    cat "$w/out"
    failed=1
  fi
}

mkfifo "$w/fifo"
ln -s /dev/zero "$w/zero"
mkdir "$w/folder"
printf '[serial]\nport = x\n' > "$w/good.ini"

host=$bin/tavu-host
refused "host: /proc as the simulator folder" "cannot lay out a simulator folder in /proc" "$host" --root /proc
refused "host: a FIFO as --config" "cannot read the configuration $w/fifo: it is not a regular file" \
  "$host" --config "$w/fifo" --seconds 1
refused "host: /dev/zero as --config" "cannot read the configuration $w/zero: it is not a regular file" \
  "$host" --config "$w/zero" --seconds 1
refused "host: a folder as --config" "cannot read the configuration $w/folder: it is a folder" \
  "$host" --config "$w/folder" --seconds 1
refused "host: a missing --config" "cannot read the configuration $w/none.ini: No such file or directory" \
  "$host" --config "$w/none.ini" --seconds 1
for kind in fifo zero; do
  mkdir -p "$w/root-$kind/Resources/plugins"
  if [ $kind = fifo ]; then mkfifo "$w/root-$kind/Resources/plugins/tavu_quintrel.ini"
  else ln -s /dev/zero "$w/root-$kind/Resources/plugins/tavu_quintrel.ini"; fi
  refused "host: the folder's configuration a $kind" \
    "cannot read the configuration $w/root-$kind/Resources/plugins/tavu_quintrel.ini: it is not a regular file" \
    "$host" --root "$w/root-$kind" --seconds 1
done
if [ "$(id -u)" != 0 ]; then  # root reads any file
  mkdir -p "$w/root-locked/Resources/plugins"
  cp "$w/good.ini" "$w/root-locked/Resources/plugins/tavu_quintrel.ini"
  chmod 000 "$w/root-locked/Resources/plugins/tavu_quintrel.ini"
  refused "host: the folder's configuration unreadable" \
    "cannot read the configuration $w/root-locked/Resources/plugins/tavu_quintrel.ini: Permission denied" \
    "$host" --root "$w/root-locked" --seconds 1
fi
refused "host: a FIFO as --datarefs" "cannot read the dataref list $w/fifo: it is not a regular file" \
  "$host" --datarefs "$w/fifo" --seconds 1
refused "host: /dev/zero as --commands" "cannot read the command list $w/zero: it is not a regular file" \
  "$host" --commands "$w/zero" --seconds 1
refused "host: a line break in --port" "--port holds a control character (0x0A)" \
  "$host" --root "$w/new" --port $'ttyS0\nlog = on' --seconds 1
if [ -e "$w/new/Resources/plugins/tavu_quintrel.ini" ]; then
  echo "FAILED: a refused --port still wrote a configuration"; failed=1
fi
for v in -5 abc "" 0 1e999; do
  refused "host: --seconds '$v'" "--seconds wants a number of seconds above 0, not \"$v\"" \
    "$host" --config "$w/good.ini" --seconds "$v"
done
refused "host: --reload-after x" "--reload-after wants a number of seconds, not \"x\"" \
  "$host" --config "$w/good.ini" --reload-after x

panel=$bin/tavu-panel
refused "panel: a missing --script" "cannot read the script $w/none.panel: No such file or directory" \
  "$panel" --pty --script "$w/none.panel"
refused "panel: a FIFO as --script" "cannot read the script $w/fifo: it is not a regular file" \
  "$panel" --pty --script "$w/fifo"
refused "panel: a missing --replay" "cannot read the recording $w/none.txt: No such file or directory" \
  "$panel" --pty --replay "$w/none.txt"
refused "panel: a turn without end" "a turn takes at most 10000 steps: turn radio +99999999999" \
  "$panel" --pty --run "radio COM1; turn radio +99999999999"
refused "panel: a turn past the number range" "cannot read: turn ap -99999999999999999999999" \
  "$panel" --pty --run "turn ap -99999999999999999999999"
refused "panel: a line it cannot read" "cannot read: fly" "$panel" --pty --run "radio COM1; fly"

soak=$bin/tavu-soak
for v in -5 abc 0; do
  refused "soak: --seconds '$v'" "--seconds wants a number of seconds above 0, not \"$v\"" "$soak" --seconds "$v"
done

# What the configuration names and the simulated aircraft lacks, the host
# shows (each name once).
printf '[Key0005]\nmode = command\ncommand = sim/no/such_command\n[Key0006]\nmode = dataref\ndataref = sim/no/such_dataref\ntype = int\n' \
  > "$w/missing.ini"
timeout 20 "$host" --config "$w/missing.ini" --seconds 0.5 < /dev/null > "$w/missing.out" 2>&1
for name in sim/no/such_command sim/no/such_dataref; do
  if [ "$(grep -cx "  $name" "$w/missing.out")" != 1 ]; then
    echo "FAILED: the host did not show $name once:"; cat "$w/missing.out"; failed=1
  fi
done
grep -q "the plugin looked for 2 names that the simulated aircraft does not have" "$w/missing.out" ||
  { echo "FAILED: no count of the missing names"; cat "$w/missing.out"; failed=1; }
echo "the slowest refusal took $slowest ms"
exit $failed
