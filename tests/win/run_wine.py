#!/usr/bin/env python3
"""Runs a test program of the Windows suite under wine, again when wine did
not start it.

  run_wine.py wine test.exe ARGS...

Under a loaded machine wine now and then ends a program before the program's
own code ran (exit at once, no output at all), which says nothing about the
test. The test programs leave a mark: their environment (tests/support,
sim_env_win.cpp) creates the file named by TAVU_STARTED_MARK as the program
starts, before main. A run that failed and left no mark is proven never to
have run our code: it is told, and started again, twice at most. A run that
left the mark counts as it ended, whatever its exit.
"""
import os
import subprocess
import sys
import tempfile

ATTEMPTS = 3

cmd = sys.argv[1:]
with tempfile.TemporaryDirectory(prefix="tavu-wine-") as folder:
    mark = os.path.join(folder, "started")
    env = dict(os.environ, TAVU_STARTED_MARK="Z:" + mark.replace("/", "\\"))
    for attempt in range(1, ATTEMPTS + 1):
        rc = subprocess.call(cmd, env=env)
        if rc == 0 or os.path.exists(mark):
            sys.exit(rc)
        print("run_wine.py: wine ended %s with exit %d before the program started (attempt %d of %d)"
              % (os.path.basename(cmd[1]) if len(cmd) > 1 else cmd[0], rc, attempt, ATTEMPTS),
              file=sys.stderr, flush=True)
    sys.exit(rc)
