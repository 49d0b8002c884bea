#!/usr/bin/env python3
"""Runs a Windows test under wine with pseudo-terminals mapped to COM ports.

  run_with_pty.py wine test.exe ...          the echo peer (test_win_serial)
  run_with_pty.py --relay wine test.exe ...  the panel's line for the suite

Each run takes free COM port numbers in the wine prefix (so that tests can
run side by side) and tells the test their names in the environment:
TAVU_TEST_COM is the pty slave that the plugin opens; an argument
"@TAVU_TEST_COM@" is replaced by its name.

The echo peer holds the master side: it echoes what it receives, answers
"?TERMIOS" with "OK" when the line is 115200 8N1 raw without software flow
control, sends an XOFF byte (0x13) on "!XOFF", and on "!CLOSE" hangs up
(closes the master) to look like a device pulled out.

The relay makes a second pty, TAVU_PANEL_COM, for the test's panel end and
copies bytes between the two masters, and a third, TAVU_CONTROL_COM, that
takes one command a line, each answered once done:
  CLOSE   hangs up the plugin's line                        -> CLOSED
  UNPLUG  hangs it up; its COM port leads nowhere          -> UNPLUGGED
  PLUG    a new pty for the plugin under the same COM port  -> PLUGGED
  TAKEN   once the plugin has read every byte the panel sent -> TAKEN
"""
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import time
import tty

prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
devices = os.path.join(prefix, "dosdevices")
os.makedirs(devices, exist_ok=True)
links = []


def new_com():
    """A pty whose slave is raw, linked as the first free COMn; (master, slave, name)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    for n in range(10, 256):
        link = os.path.join(devices, "com%d" % n)
        try:
            os.symlink(os.ttyname(slave), link)
        except FileExistsError:
            continue
        links.append(link)
        return master, slave, "COM%d" % n
    sys.exit("no free COM port in " + devices)


def line_ok(slave):
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(slave)
    return (ospeed == termios.B115200 and (cflag & termios.CSIZE) == termios.CS8
            and not cflag & termios.PARENB and not cflag & termios.CSTOPB
            and not lflag & termios.ICANON and not lflag & termios.ECHO
            and not iflag & (termios.IXON | termios.IXOFF))


def echo_peer(proc, master, slave):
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
            os.write(master, b"OK\n" if line_ok(slave) else b"BAD\n")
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


def relay(proc, plugin, plugin_slave, panel, control, link):
    # Bytes wait in PENDING[fd] until the master fd takes them; a side is not
    # read while its bytes wait, so that a line that nobody reads stalls the
    # writer as a real one does.
    peer = {plugin: panel, panel: plugin}
    pending = {plugin: b"", panel: b""}
    for fd in (plugin, panel):
        os.set_blocking(fd, False)
    slaves = []

    def hang_up():
        nonlocal plugin
        if plugin is not None:
            os.close(plugin)
            del peer[plugin], pending[plugin]
            peer[panel] = None
            plugin = None

    def point_link(target):
        # Replaced, never removed: a missing name would be free for another
        # test's new_com() to take.
        fresh = link + ".new"
        if os.path.lexists(fresh):
            os.remove(fresh)
        os.symlink(target, fresh)
        os.replace(fresh, link)

    def plug():
        nonlocal plugin, plugin_slave
        hang_up()
        plugin, slave = pty.openpty()
        tty.setraw(slave)
        slaves.append(slave)  # kept open: the line is up until its master closes
        plugin_slave = slave
        point_link(os.ttyname(slave))
        os.set_blocking(plugin, False)
        peer[plugin], peer[panel] = panel, plugin
        pending[plugin] = b""

    def unread(fd):
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]

    def all_taken():
        # Nothing of the panel's waits to be relayed, nor here for the
        # plugin's line, nor in that line's input queue (the slave's, which
        # this script holds open too).
        if plugin is None:
            return True
        return not unread(panel) and not pending[plugin] and not unread(plugin_slave)

    command = b""
    taken_asked = False
    while proc.poll() is None:
        if taken_asked and all_taken():
            os.write(control, b"TAKEN\n")
            taken_asked = False
        live = [fd for fd in peer if peer[fd] is not None]
        readers = [fd for fd in live if not pending[peer[fd]]] + [control]
        writers = [fd for fd in live if pending[fd]]
        ready, writable, _ = select.select(readers, writers, [], 0.05)
        for fd in writable:
            try:
                n = os.write(fd, pending[fd])
            except (BlockingIOError, OSError):
                continue
            pending[fd] = pending[fd][n:]
        for fd in ready:
            if fd not in peer and fd != control:
                continue  # hung up by a command read in this same turn
            try:
                data = os.read(fd, 4096)
            except (BlockingIOError, OSError):
                continue
            if fd == control:
                command += data
                while b"\n" in command:
                    line, command = command.split(b"\n", 1)
                    if line == b"CLOSE":
                        hang_up()
                        os.write(control, b"CLOSED\n")
                    elif line == b"UNPLUG":
                        hang_up()
                        point_link("/nonexistent/unplugged")
                        os.write(control, b"UNPLUGGED\n")
                    elif line == b"PLUG":
                        plug()
                        os.write(control, b"PLUGGED\n")
                    elif line == b"TAKEN":
                        taken_asked = True
                continue
            if peer.get(fd) is not None:
                pending[peer[fd]] += data


def main():
    args = sys.argv[1:]
    relay_mode = args[:1] == ["--relay"]
    if relay_mode:
        args = args[1:]
    env = dict(os.environ)
    master, slave, env["TAVU_TEST_COM"] = new_com()
    keep = [slave]  # the slaves stay open: a line is up until its master closes
    if relay_mode:
        panel, panel_slave, env["TAVU_PANEL_COM"] = new_com()
        control, control_slave, env["TAVU_CONTROL_COM"] = new_com()
        keep += [panel_slave, control_slave]
    try:
        args = [a.replace("@TAVU_TEST_COM@", env["TAVU_TEST_COM"]) for a in args]
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, env=env)
        if relay_mode:
            relay(proc, master, slave, panel, control, links[0])
        else:
            echo_peer(proc, master, slave)
        return proc.wait()
    finally:
        for link in links:
            if os.path.lexists(link):
                os.remove(link)


if __name__ == "__main__":
    sys.exit(main())
