#!/usr/bin/env python3
"""Runs a Windows test under wine with a pseudo-terminal mapped to COM7.

The test talks to the pty's slave side through wine's COM port; this script
holds the master side and plays the peer: it echoes what it receives,
answers "?TERMIOS" with "OK" when the line is 115200 8N1 raw without
software flow control, sends an XOFF byte (0x13) on "!XOFF", and on
"!CLOSE" hangs up (closes the master) to look like a device pulled out.
"""
import os
import pty
import select
import subprocess
import sys
import termios
import time

prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
com = os.environ.get("TAVU_TEST_COM", "COM7").lower()
master, slave = pty.openpty()
attrs = termios.tcgetattr(slave)
attrs[3] &= ~(termios.ECHO | termios.ICANON)
termios.tcsetattr(slave, termios.TCSANOW, attrs)
link = os.path.join(prefix, "dosdevices", com)
os.makedirs(os.path.dirname(link), exist_ok=True)
if os.path.lexists(link):
    os.remove(link)
os.symlink(os.ttyname(slave), link)


def line_ok():
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(slave)
    return (ospeed == termios.B115200 and (cflag & termios.CSIZE) == termios.CS8
            and not cflag & termios.PARENB and not cflag & termios.CSTOPB
            and not lflag & termios.ICANON and not lflag & termios.ECHO
            and not iflag & (termios.IXON | termios.IXOFF))


proc = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL)
buf = b""
open_ = True
while proc.poll() is None:
    if not open_:
        time.sleep(0.05)
        continue
    ready, _, _ = select.select([master], [], [], 0.05)
    if not ready:
        continue
    try:
        data = os.read(master, 256)
    except OSError:
        continue
    buf += data
    if b"?TERMIOS\n" in buf:
        buf = buf.replace(b"?TERMIOS\n", b"")
        os.write(master, b"OK\n" if line_ok() else b"BAD\n")
        continue
    if b"!XOFF\n" in buf:
        buf = buf.replace(b"!XOFF\n", b"")
        os.write(master, b"\x13")
        continue
    if b"!CLOSE\n" in buf:
        os.close(master)
        open_ = False
        continue
    os.write(master, buf)
    buf = b""
os.remove(link)
sys.exit(proc.returncode)
