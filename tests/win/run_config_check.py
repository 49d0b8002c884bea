#!/usr/bin/env python3
"""tavu-config.exe under wine on Windows paths and CRLF files.

  run_config_check.py WINE TAVU_CONFIG_EXE LINUX_TAVU_CONFIG|- EXAMPLE BAD_FIXTURE

Each file is copied with CR LF line ends into a folder whose name has a
space, and named to the checker by its Windows path (Z:\\...). The example
must pass (exit 0, no errors) when checked for Linux, where its port name
belongs, the bad fixture must fail with its errors, and when the Linux
checker is given, both reports must equal its own on the original files, line
for line (but the first, the file's name). Checked for the system it runs on
(the default), the example's Linux port name gets its warning; a folder and a
missing file are refused with exit 2 and the system's reason.
"""
import os
import subprocess
import sys
import tempfile

wine, exe, linux, example, bad = sys.argv[1:6]


def crlf_copy(src, folder):
    with open(src, "rb") as f:
        text = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    dst = os.path.join(folder, os.path.basename(src))
    with open(dst, "wb") as f:
        f.write(text)
    return "Z:" + dst.replace("/", "\\")


def run(cmd):
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True)
    return p.returncode, p.stdout.decode().replace("\r\n", "\n")


failed = 0
with tempfile.TemporaryDirectory(prefix="tavu config ") as folder:
    for src, want_rc in ((example, 0), (bad, 1)):
        rc, out = run([wine, exe, crlf_copy(src, folder), "--system", "linux"])
        print("%s: exit %d, %s" % (os.path.basename(src), rc, out.strip().splitlines()[-1] if out.strip() else "no output"))
        if rc != want_rc:
            print("  expected exit %d" % want_rc)
            failed = 1
        if want_rc == 0 and "0 errors, 0 warnings" not in out:
            print(out)
            failed = 1
        if linux != "-":
            lrc, lout = run([linux, src, "--system", "linux"])
            # The first line names the file, by each system's own path.
            if (lrc, lout.split("\n", 1)[1]) != (rc, out.split("\n", 1)[1]):
                print("  differs from the Linux checker's report on the LF file:")
                print(out)
                print(lout)
                failed = 1
    rc, out = run([wine, exe, crlf_copy(example, folder)])
    print("example checked for Windows: exit %d" % rc)
    if rc != 0 or "is a Linux device name" not in out or "0 errors, 1 warning" not in out:
        print("  expected exit 0 and the port's warning:")
        print(out)
        failed = 1
    # The system's own words for a missing file: Windows' and wine's.
    for path, reasons in (("Z:" + folder.replace("/", "\\"), ("folder",)),
                          ("Z:" + os.path.join(folder, "no-such.ini").replace("/", "\\"),
                           ("cannot find", "not found"))):
        rc, out = run([wine, exe, path])
        print("%s: exit %d, %s" % (path, rc, out.strip()))
        if rc != 2 or "cannot read" not in out or not any(r in out for r in reasons):
            print("  expected exit 2 and the reason (%s)" % " or ".join(reasons))
            failed = 1
sys.exit(failed)
