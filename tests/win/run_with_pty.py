#!/usr/bin/env python3
"""Runs a Windows test under wine with pseudo-terminals mapped to COM ports.

  run_with_pty.py wine test.exe ...                     the echo peer (test_win_serial)
  run_with_pty.py --relay wine test.exe ...             the panel's line for the suite
  run_with_pty.py --relay --boards N wine test.exe ...  a line for each of N boards (1-4)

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
With --boards N, boards 2 to N get lines of their own beside board 1's:
TAVU_TEST_COM2 (argument "@TAVU_TEST_COM2@") for the plugin and
TAVU_PANEL_COM2 for the test, and so on; the one control port serves them
all. A command may name its board ("CLOSE 2" -> "CLOSED 2"); a command
without one is board 1's, as ever. A command it does not know, or a board
it does not have, is answered "BAD <command>".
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


class Line:
    """One board's relayed line: the plugin's pty (its master, its slave held
    open, the COM port's link to it) and the master of the test's panel end."""

    def __init__(self, plugin, plugin_slave, panel, link):
        self.plugin = plugin
        self.plugin_slave = plugin_slave
        self.panel = panel
        self.link = link


def relay(proc, lines, control):
    # Bytes wait in PENDING[fd] until the master fd takes them; a side is not
    # read while its bytes wait, so that a line that nobody reads stalls the
    # writer as a real one does. The boards' lines share these tables, each
    # master keyed by its own descriptor.
    peer = {}
    pending = {}
    for b in lines:
        peer[b.plugin], peer[b.panel] = b.panel, b.plugin
        pending[b.plugin] = pending[b.panel] = b""
        for fd in (b.plugin, b.panel):
            os.set_blocking(fd, False)
    slaves = []

    def hang_up(b):
        if b.plugin is not None:
            os.close(b.plugin)
            del peer[b.plugin], pending[b.plugin]
            peer[b.panel] = None
            b.plugin = None

    def point_link(b, target):
        # Replaced, never removed: a missing name would be free for another
        # test's new_com() to take.
        fresh = b.link + ".new"
        if os.path.lexists(fresh):
            os.remove(fresh)
        os.symlink(target, fresh)
        os.replace(fresh, b.link)

    def plug(b):
        hang_up(b)
        b.plugin, slave = pty.openpty()
        tty.setraw(slave)
        slaves.append(slave)  # kept open: the line is up until its master closes
        b.plugin_slave = slave
        point_link(b, os.ttyname(slave))
        os.set_blocking(b.plugin, False)
        peer[b.plugin], peer[b.panel] = b.panel, b.plugin
        pending[b.plugin] = b""

    def unread(fd):
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]

    def all_taken(b):
        # Nothing of the panel's waits to be relayed, nor here for the
        # plugin's line, nor in that line's input queue (the slave's, which
        # this script holds open too).
        if b.plugin is None:
            return True
        return not unread(b.panel) and not pending[b.plugin] and not unread(b.plugin_slave)

    taken_asked = []  # (line, answer) of each TAKEN not answered yet

    def perform(command):
        # One command; its answer, or None for one answered later.
        words = command.split()
        b = lines[0]
        if len(words) == 2 and words[1].isdigit() and 1 <= int(words[1]) <= len(lines):
            b = lines[int(words[1]) - 1]
        elif len(words) != 1:
            return b"BAD " + command
        board = words[1:]
        if words[0] == b"CLOSE":
            hang_up(b)
            return b" ".join([b"CLOSED"] + board)
        if words[0] == b"UNPLUG":
            hang_up(b)
            point_link(b, "/nonexistent/unplugged")
            return b" ".join([b"UNPLUGGED"] + board)
        if words[0] == b"PLUG":
            plug(b)
            return b" ".join([b"PLUGGED"] + board)
        if words[0] == b"TAKEN":
            taken_asked.append((b, b" ".join([b"TAKEN"] + board)))
            return None
        return b"BAD " + command

    command = b""
    while proc.poll() is None:
        for asked in [a for a in taken_asked if all_taken(a[0])]:
            os.write(control, asked[1] + b"\n")
            taken_asked.remove(asked)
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
                    answer = perform(line)
                    if answer is not None:
                        os.write(control, answer + b"\n")
                continue
            if peer.get(fd) is not None:
                pending[peer[fd]] += data


def main():
    args = sys.argv[1:]
    relay_mode = args[:1] == ["--relay"]
    if relay_mode:
        args = args[1:]
    boards = 1
    if relay_mode and args[:1] == ["--boards"]:
        if args[1:2] not in (["1"], ["2"], ["3"], ["4"]):
            sys.exit("run_with_pty.py: --boards takes a count of 1 to 4")
        boards = int(args[1])
        args = args[2:]
    env = dict(os.environ)
    master, slave, env["TAVU_TEST_COM"] = new_com()
    keep = [slave]  # the slaves stay open: a line is up until its master closes
    names = ["TAVU_TEST_COM"]
    if relay_mode:
        panel, panel_slave, env["TAVU_PANEL_COM"] = new_com()
        control, control_slave, env["TAVU_CONTROL_COM"] = new_com()
        keep += [panel_slave, control_slave]
        lines = [Line(master, slave, panel, links[0])]
        for n in range(2, boards + 1):
            names.append("TAVU_TEST_COM%d" % n)
            plugin, plugin_slave, env[names[-1]] = new_com()
            link = links[-1]
            board_panel, board_panel_slave, env["TAVU_PANEL_COM%d" % n] = new_com()
            keep += [plugin_slave, board_panel_slave]
            lines.append(Line(plugin, plugin_slave, board_panel, link))
    try:
        for name in names:
            args = [a.replace("@" + name + "@", env[name]) for a in args]
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, env=env)
        if relay_mode:
            relay(proc, lines, control)
        else:
            echo_peer(proc, master, slave)
        return proc.wait()
    finally:
        for link in links:
            if os.path.lexists(link):
                os.remove(link)


if __name__ == "__main__":
    sys.exit(main())
