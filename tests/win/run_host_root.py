#!/usr/bin/env python3
"""tavu-host.exe under wine refuses a simulator's folder.

  run_host_root.py WINE TAVU_HOST_EXE

For each mark of a simulator (X-Plane.exe, Log.txt), a folder that holds it
is given as --root by its Windows path (Z:\\...), and for X-Plane.exe also
its Resources folder: the host must exit 2, say why and what to use instead,
and leave the folder exactly as it was.
"""
import os
import subprocess
import sys
import tempfile

wine, exe = sys.argv[1:3]


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, dirs, files in os.walk(root) for f in dirs + files)


failed = 0
with tempfile.TemporaryDirectory(prefix="tavu sim ") as base:
    for mark, roots in (("X-Plane.exe", ["", "Resources"]), ("Log.txt", [""])):
        sim = os.path.join(base, mark.replace(".", "_"))
        os.makedirs(os.path.join(sim, "Resources", "plugins"))
        with open(os.path.join(sim, mark), "w") as f:
            f.write("x")
        for sub in roots:
            before = tree(sim)
            root = "Z:" + os.path.join(sim, sub).rstrip("/").replace("/", "\\")
            p = subprocess.run([wine, exe, "--root", root, "--seconds", "0.1"],
                               stdin=subprocess.DEVNULL, capture_output=True)
            err = p.stderr.decode(errors="replace")
            ok = (p.returncode == 2 and "is a simulator's folder" in err and mark in err
                  and "Leave out --root to run in a temporary folder" in err and tree(sim) == before)
            said = [l for l in err.splitlines() if l.startswith("tavu-host:")]
            print("%s: --root %s: exit %d %s" % ("ok" if ok else "FAILED", root, p.returncode, said[:1]))
            failed += not ok
sys.exit(1 if failed else 0)
