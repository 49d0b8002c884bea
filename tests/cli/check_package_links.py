#!/usr/bin/env python3
"""scripts/check_package.py on a zip of its own: every file a shipped
document points to must be in the zip. A document's Markdown link or image,
a .md or .png it names, and a README's path into the package are each
checked; those the zip holds pass, the others are told with their line.

    check_package_links.py CHECK_PACKAGE_PY
"""
import os
import subprocess
import sys
import tempfile
import zipfile

check = sys.argv[1]
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(check)))
import check_package  # noqa: E402

DOCS = {
    "docs/troubleshooting.md": "![The window](status_window.png)\nsee `performance.md`.\n"
                               "See [the settings](configuration.md#serial) and [a site](https://example.org/x.md).\n",
    "docs/configuration.md": "Run `tools\\tavu-config.exe`; see troubleshooting.md).\n![Gone](pictures/gone.png)\n",
    "README.txt": "tavu 9.9.9\n    tavu_profiles\\   the profiles\n    docs\\configuration.md and docs\\missing.md\n"
                  "    configuration.md, protocol.md\n    tools\\linux\\tavu-config --ports\n"
                  "    X-Plane\\Resources\\plugins\\tavu\\64\\ (not the package's)\n    tools\\nothing.exe\n",
}
problems = []
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "tavu-9.9.9.zip")
    with zipfile.ZipFile(path, "w") as z:
        for folder in check_package.FOLDERS:
            z.writestr(folder, "")
        for name in check_package.FILES:
            z.writestr(name, DOCS.get(name, ""))
    run = subprocess.run([sys.executable, check, path, "9.9.9"], capture_output=True, text=True)
    out = run.stdout
    print(out, end="")
    told = [l.split(": ", 1)[1] for l in out.splitlines() if "points to" in l]
    expected = [
        "README.txt line 3 points to docs\\missing.md, which the zip does not hold",
        "README.txt line 7 points to tools\\nothing.exe, which the zip does not hold",
        "docs/configuration.md line 2 points to pictures/gone.png, which the zip does not hold",
        "docs/troubleshooting.md line 2 points to performance.md, which the zip does not hold",
    ]
    if sorted(told) != sorted(expected):
        problems.append("told %s, expected %s" % (told, expected))
    if run.returncode != 1:
        problems.append("exit status %d" % run.returncode)
for p in problems:
    print("PROBLEM: " + p)
sys.exit(1 if problems else 0)
