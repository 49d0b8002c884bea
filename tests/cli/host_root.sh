#!/usr/bin/env bash
# tavu-host --root on a folder of the user's own: an existing configuration is
# never replaced, the example goes only where there is none, and the host shows
# what the plugin tells about its port.
set -euo pipefail
bin=$1
w=$(mktemp -d /tmp/tavu-cli-XXXXXX)
trap 'rm -rf "$w"' EXIT

mkdir -p "$w/own/Resources/plugins"
printf '[serial]\nport = %s/no-such-tty ; mine\n' "$w" > "$w/own/Resources/plugins/tavu_quintrel.ini"
cp "$w/own/Resources/plugins/tavu_quintrel.ini" "$w/before.ini"
# The host runs until it has shown what the plugin told of the port (the
# plugin's reader tries the port, its flight loop tells), then is told to quit.
mkfifo "$w/console"
"$bin/tavu-host" --root "$w/own" --seconds 60 < "$w/console" > "$w/own.out" 2>&1 &
host=$!
exec 9> "$w/console"
for _ in $(seq 1200); do
  grep -q "serial port $w/no-such-tty could not be opened" "$w/own.out" && break
  sleep 0.05
done
echo quit >&9
exec 9>&-
wait "$host"
cmp "$w/before.ini" "$w/own/Resources/plugins/tavu_quintrel.ini"
grep -qF "running with the configuration already in $w/own/Resources/plugins/tavu_quintrel.ini, unchanged (port $w/no-such-tty)" "$w/own.out"
grep -q "serial port $w/no-such-tty could not be opened: No such file or directory" "$w/own.out"

# Asked to install a configuration over the user's: refused, nothing written.
if "$bin/tavu-host" --root "$w/own" --config "$w/before.ini" --seconds 0.1 < /dev/null > "$w/refused.out" 2>&1; then
  echo "--config over an existing configuration was not refused"; exit 1
fi
grep -q "exists and is never replaced by --config" "$w/refused.out"
cmp "$w/before.ini" "$w/own/Resources/plugins/tavu_quintrel.ini"

# An empty folder gets the example, and is told so.
"$bin/tavu-host" --root "$w/new" --port "$w/no-such-tty" --seconds 0.2 < /dev/null > "$w/new.out" 2>&1
grep -q "there was no $w/new/Resources/plugins/tavu_quintrel.ini: made it, a copy of .*tavu_quintrel.ini (port $w/no-such-tty, from --port)" "$w/new.out"
grep -q "^port = $w/no-such-tty" "$w/new/Resources/plugins/tavu_quintrel.ini"

# A real simulator's folder (its program or its log), or any folder below its
# program: refused before anything is written, with what to use instead.
for mark in X-Plane.exe X-Plane-x86_64 X-Plane.app Log.txt; do
  sim="$w/sim-$mark"
  mkdir -p "$sim/Resources/plugins"
  if [ "$mark" = X-Plane.app ]; then mkdir "$sim/$mark"; else echo x > "$sim/$mark"; fi
  for dir in "$sim" "$sim/Resources"; do
    [ "$mark" = Log.txt ] && [ "$dir" != "$sim" ] && continue
    before=$(cd "$sim" && find . | sort)
    if "$bin/tavu-host" --root "$dir" --seconds 0.1 < /dev/null > "$w/sim.out" 2>&1; then
      echo "--root $dir (with $mark) was not refused"; exit 1
    fi
    grep -q "is a simulator's folder (it holds $sim/$mark): tavu-host never writes there" "$w/sim.out"
    grep -q "Leave out --root to run in a temporary folder" "$w/sim.out"
    [ "$(cd "$sim" && find . | sort)" = "$before" ] || { echo "tavu-host wrote into $sim"; exit 1; }
  done
done
# A log file above the folder does not make it a simulator's.
echo x > "$w/Log.txt"
"$bin/tavu-host" --root "$w/beside-log" --port "$w/no-such-tty" --seconds 0.2 < /dev/null > "$w/beside.out" 2>&1
grep -q "made it, a copy of .*tavu_quintrel.ini" "$w/beside.out"

# --port with a file of exactly the plugin's limit: the port line's value is
# set where it stands, nothing is added, and the plugin reads the file.
python3 - "$w/limit.ini" <<'PY'
import sys
head = "[serial]\nport = ttyS8\n[mode]\nlog = on\n"
pad = 1024 * 1024 - len(head)
open(sys.argv[1], "w").write(head + ";" * (pad - 1) + "\n")
PY
"$bin/tavu-host" --root "$w/limit" --config "$w/limit.ini" --port ttyS9 --seconds 0.3 < /dev/null > "$w/limit.out" 2>&1
[ "$(stat -c %s "$w/limit/Resources/plugins/tavu_quintrel.ini")" -eq $((1024 * 1024)) ]
grep -q "^port = ttyS9$" "$w/limit/Resources/plugins/tavu_quintrel.ini"
grep -q "serial port ttyS9 could not be opened" "$w/limit.out"
! grep -q "1 MiB" "$w/limit.out"

# A longer port at the limit: the copy run here loses comment text from its
# last comments up, never a line (LF or CR alone alike), and stays within the
# limit; the plugin reads it. The user's own file in a root is never cut.
for end in '\n' '\r'; do
  python3 - "$w/full.ini" "$end" <<'PY'
import sys
end = sys.argv[2].encode().decode("unicode_escape")
head = "[serial]" + end + "port = ttyS8" + end + "[mode]" + end + "log = on" + end
comment = "; " + "c" * 60 + end
body = head + comment * ((1024 * 1024 - len(head)) // len(comment))
open(sys.argv[1], "w", newline="").write(body + ";" * (1024 * 1024 - len(body) - 1) + end)
PY
  rm -rf "$w/full"
  "$bin/tavu-host" --root "$w/full" --config "$w/full.ini" --port "$w/a-longer-tty" --seconds 0.3 < /dev/null \
    > "$w/full.out" 2>&1
  copy="$w/full/Resources/plugins/tavu_quintrel.ini"
  [ "$(stat -c %s "$copy")" -eq $((1024 * 1024)) ]
  [ "$(tr -cd '\n\r' < "$copy" | wc -c)" -eq "$(tr -cd '\n\r' < "$w/full.ini" | wc -c)" ]
  grep -q "the copy run here has $(( ${#w} + 13 - 5 )) bytes less of its comments' text" "$w/full.out"
  grep -q "^port = $w/a-longer-tty$" <(tr '\r' '\n' < "$copy")
  grep -q "serial port $w/a-longer-tty could not be opened" "$w/full.out"
done
if "$bin/tavu-host" --root "$w/full" --port "$w/a-longer-tty-still" --seconds 0.1 < /dev/null > "$w/kept.out" 2>&1; then
  echo "a root's own file was cut to take a longer port"; exit 1
fi
grep -q "shorten the file, or its port line to the new name" "$w/kept.out"
[ "$(stat -c %s "$copy")" -eq $((1024 * 1024)) ]
