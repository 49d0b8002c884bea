#!/usr/bin/env python3
"""tavu-config.exe --ports under wine, on wine's COM ports.

  run_ports.py WINE TAVU_CONFIG_EXE

Every port in the registry's HARDWARE\\DEVICEMAP\\SERIALCOMM is listed with
its device name, in the order of the COM numbers. A pseudo-terminal stands
for a USB adapter: linked as the first free COMn of the wine prefix and
entered in SERIALCOMM under a device name of its own, as its driver would,
it is listed, free. (Wine lets a second program open a COM port that one
holds, where Windows refuses it: the mark for a port in use cannot be seen
here.)
"""
import os
import pty
import re
import shutil
import subprocess
import sys
import tty

wine, config_exe = sys.argv[1:3]
prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
devices = os.path.join(prefix, "dosdevices")
KEY = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
problems = []


def ports():
    run = subprocess.run([wine, config_exe, "--ports"], capture_output=True, text=True, timeout=120)
    print(run.stdout, end="")
    return run.returncode, run.stdout.replace("\r\n", "\n")


def registry():
    """The SERIALCOMM values: (device, COM name)."""
    out = subprocess.run([wine, "reg", "query", KEY], capture_output=True, text=True, timeout=120).stdout
    return re.findall(r"^\s+(\S+)\s+REG_SZ\s+(\S+)\s*$", out.replace("\r\n", "\n"), re.M)


# The registry's HARDWARE key lives as long as the wine server: one that
# stays up for the whole test (scripts/windows.sh runs one for the suite;
# when it does, this asks nothing new of it).
server = shutil.which("wineserver") or os.path.join(os.path.dirname(shutil.which(wine) or wine), "wineserver")
subprocess.run([server, "-p60"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

master, slave = pty.openpty()
tty.setraw(slave)
link = None
for n in range(10, 256):
    try:
        os.symlink(os.ttyname(slave), os.path.join(devices, "com%d" % n))
    except FileExistsError:
        continue
    link, com = os.path.join(devices, "com%d" % n), "COM%d" % n
    break
if not link:
    sys.exit("no free COM port in " + devices)
device = "\\Device\\TavuTest%d" % n
try:
    subprocess.run([wine, "reg", "add", KEY, "/v", device, "/t", "REG_SZ", "/d", com, "/f"],
                   capture_output=True, check=True, timeout=120)
    entries = registry()
    if (device, com) not in entries:
        sys.exit("the registry did not take %s = %s: %s" % (device, com, entries))

    status, text = ports()
    if status != 0 or not text.startswith("Serial ports:\n"):
        problems.append("exit status %d, not a list" % status)
    listed = re.findall(r"^  (COM\d+) +(\S+)$", text, re.M)
    number = lambda e: int(e[0][3:])
    expected = sorted(((name, dev) for dev, name in entries), key=number)
    if listed != expected:
        problems.append("lists %s, the registry has %s" % (listed, expected))
    if not re.search(r"^Write the panel's as \[serial\] port, for example: port = %s$" % expected[0][0], text, re.M):
        problems.append("does not say how to write a port")

finally:
    subprocess.run([wine, "reg", "delete", KEY, "/v", device, "/f"], capture_output=True, timeout=120)
    os.unlink(link)

for p in problems:
    print("PROBLEM: " + p)
sys.exit(1 if problems else 0)
