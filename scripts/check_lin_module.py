#!/usr/bin/env python3
"""Checks that a Linux module loads on the systems simmers run.

    scripts/check_lin_module.py MODULE [--max-glibc 2.31] [--exports NAME,...]
    scripts/check_lin_module.py --program PROGRAM [--max-glibc 2.31]

Fails (exit 1, one line per problem) when the module's dynamic symbols or
version needs name a GLIBC_ version above the limit (Ubuntu 20.04 and
Debian 11 have 2.31), when it needs a C++ runtime or libgcc_s of the
system, or when it exports anything but the five entry points (or the
names given with --exports). --program checks a program the same way but
for what it exports (tavu-host offers the simulator's functions to the
module it loads).
"""
import re
import subprocess
import sys

ENTRY_POINTS = {"XPluginStart", "XPluginStop", "XPluginEnable", "XPluginDisable",
                "XPluginReceiveMessage"}
SYSTEM_RUNTIMES = ("libstdc++", "libgcc_s")


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True,
                          text=True, env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"}).stdout


def version_key(text):
    return tuple(int(p) for p in text.split("."))


def main(argv):
    args = argv[1:]
    limit = "2.31"
    if "--max-glibc" in args:
        i = args.index("--max-glibc")
        limit = args[i + 1]
        del args[i:i + 2]
    expected = ENTRY_POINTS
    if "--exports" in args:
        i = args.index("--exports")
        expected = set(args[i + 1].split(","))
        del args[i:i + 2]
    program = "--program" in args
    if program:
        args.remove("--program")
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    module = args[0]
    problems = []

    symbols = readelf("--dyn-syms", module)
    versions = readelf("-V", module)
    for line in symbols.splitlines():
        found = re.search(r"(\S+?)@+GLIBC_([0-9.]+)", line)
        if found and version_key(found.group(2)) > version_key(limit):
            problems.append("needs %s@GLIBC_%s (above %s)" % (found.group(1), found.group(2), limit))
    for found in re.finditer(r"Name: GLIBC_([0-9.]+)", versions):
        if version_key(found.group(1)) > version_key(limit):
            problems.append("version need GLIBC_%s (above %s)" % (found.group(1), limit))

    for found in re.finditer(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d", module)):
        if found.group(1).startswith(SYSTEM_RUNTIMES):
            problems.append("needs the system's %s" % found.group(1))

    exported = set()
    for line in symbols.splitlines():
        cols = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(cols) >= 8 and cols[0].endswith(":") and cols[6] != "UND" \
                and cols[4] in ("GLOBAL", "WEAK", "UNIQUE") and cols[5] in ("DEFAULT", "PROTECTED"):
            exported.add(cols[7].split("@")[0])
    if not program and exported != expected:
        for name in sorted(exported - expected):
            problems.append("exports %s" % name)
        for name in sorted(expected - exported):
            problems.append("does not export %s" % name)

    for p in problems:
        print("%s: %s" % (module, p))
    if problems:
        return 1
    highest = max((m for m in re.findall(r"Name: GLIBC_([0-9.]+)", versions)),
                  key=version_key, default="none")
    if program:
        print("%s: highest glibc version needed %s, no system C++ runtime" % (module, highest))
    else:
        print("%s: highest glibc version needed %s, no system C++ runtime, exports only %s"
              % (module, highest, " ".join(sorted(expected))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
