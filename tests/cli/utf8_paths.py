#!/usr/bin/env python3
"""The tools and the module with folder names in any script.

  utf8_paths.py EMULATOR|- TAVU_HOST TAVU_CONFIG MODULE EXAMPLE

For each of the folder names Café, Дом and 飞机, a simulator folder is laid
out under that name, with the user's aircraft holding a configuration of its
own. tavu-host runs the module there (--root), and must say which working
folder it used, in UTF-8; the module must have read the aircraft's file (its
key names a command that the log reports as unknown) and logged the aircraft
folder in UTF-8. tavu-config must read that file by its name and print the
name in UTF-8. With EMULATOR (wine) the programs are Windows ones and are
given Windows paths (Z:\\...); they must take them as UTF-16 from the system.
"""
import os
import shutil
import subprocess
import sys
import tempfile

emulator, host, checker, module, example = sys.argv[1:6]
windows = emulator != "-"
NAMES = ["Café", "Дом", "飞机"]
MARK = "tavu/from_the_aircraft_folder"


def shown(path):
    """PATH as the program is given it: a Windows path under wine."""
    return "Z:" + path.replace("/", "\\") if windows else path


def run(args):
    cmd = ([emulator] if windows else []) + args
    # The Linux side's arguments reach wine's programs through the locale.
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


failures = []


def check(ok, what, output=""):
    if not ok:
        failures.append(what + ("\n" + output if output else ""))


base = tempfile.mkdtemp(prefix="tavu-utf8-")
try:
    for name in NAMES:
        root = os.path.join(base, name)
        aircraft = os.path.join(root, "Aircraft", "Demo")
        os.makedirs(aircraft)
        ini = os.path.join(aircraft, "tavu_quintrel.ini")
        with open(ini, "w", encoding="utf-8") as f:
            f.write("[mode]\nlog = on\n[Key0005]\nmode = command\ncommand = %s\n" % MARK)

        rc, out, err = run([host, "--module", shown(module), "--config", shown(example),
                            "--root", shown(root), "--seconds", "1"])
        check(rc == 0, "%s: tavu-host exited with %d" % (name, rc), out + err)
        check("tavu-host: loaded QuintrelIO" in out, "%s: tavu-host did not load the module" % name, out + err)
        check("working folder " + shown(root) in out, "%s: tavu-host did not name its folder in UTF-8" % name, out)

        log_path = os.path.join(root, "Resources", "plugins", "tavu_quintrel.log")
        log = open(log_path, "rb").read() if os.path.exists(log_path) else b""
        folder = (("Z:" if windows else "") + aircraft + "/").encode("utf-8")
        check(b"Aircraft path: " + folder in log, "%s: the log does not name %s in UTF-8" % (name, folder.decode()),
              log.decode("utf-8", "replace")[-2000:])
        check(("Could not found command: " + MARK).encode() in log,
              "%s: the aircraft's configuration was not read" % name, log.decode("utf-8", "replace")[-2000:])

        rc, out, err = run([checker, shown(ini)])
        check(rc == 0, "%s: tavu-config exited with %d" % (name, rc), out + err)
        check(out.splitlines()[:1] == [shown(ini)], "%s: tavu-config did not name the file in UTF-8" % name, out + err)
finally:
    shutil.rmtree(base, ignore_errors=True)

for f in failures:
    print("FAILED:", f)
print("%d names, %d failures" % (len(NAMES), len(failures)))
sys.exit(1 if failures else 0)
