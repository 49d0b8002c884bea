#!/usr/bin/env python3
"""Checks the release package that scripts/package.sh wrote.

    scripts/check_package.py dist/tavu-VERSION.zip VERSION [CHECKER]

Fails (exit 1, one line per problem) unless the zip holds exactly the files
below and no others, SHA256SUMS beside it names its checksum, the Linux
module in it passes scripts/check_lin_module.py, the configuration names
COM3 (and, given the path of a tavu-config CHECKER, has neither errors nor
warnings), and the texts for users name the version and no paths of a build.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

FILES = [
    "README.txt",
    "CHANGELOG.md",
    "LICENSE.txt",
    "licenses/inih-LICENSE.txt",
    "licenses/cpp-httplib-LICENSE.txt",
    "licenses/nlohmann-json-LICENSE.txt",
    "tavu/64/win.xpl",
    "tavu/64/lin.xpl",
    "tavu_quintrel.ini",
    "docs/configuration.md",
    "docs/troubleshooting.md",
    "docs/protocol.md",
    "tools/README.txt",
    "tools/tavu-host.exe",
    "tools/tavu-config.exe",
    "tools/XPLM_64.dll",
]
# Folders, each also listed as an entry of its own (empty ones only so).
FOLDERS = ["licenses/", "tavu/", "tavu/64/", "docs/", "tools/", "tavu_profiles/"]

# Texts a user reads: no paths of a source tree or a build in them.
TEXTS = ["README.txt", "tools/README.txt", "tavu_quintrel.ini", "docs/configuration.md",
         "docs/troubleshooting.md", "docs/protocol.md"]
BUILD_PATHS = re.compile(r"\b(build/(release|windows|debug)|examples/|scripts/|tests/)")


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    zip_path, version = argv[1:3]
    checker = argv[3] if len(argv) == 4 else None
    problems = []
    here = os.path.dirname(os.path.abspath(__file__))

    if os.path.basename(zip_path) != "tavu-%s.zip" % version:
        problems.append("the zip is not named tavu-%s.zip" % version)
    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        expected = set(FILES) | set(FOLDERS)
        for n in sorted(set(names) - expected):
            problems.append("holds %s, which does not belong in the package" % n)
        for n in sorted(expected - set(names)):
            problems.append("lacks %s" % n)
        if len(names) != len(set(names)):
            problems.append("holds a name twice")
        if z.testzip() is not None:
            problems.append("a file in it is damaged")

        def text(name):
            return z.read(name).decode("utf-8") if name in names else ""

        readme = text("README.txt")
        if "tavu %s" % version not in readme:
            problems.append("README.txt does not name version %s" % version)
        if "@VERSION@" in readme + text("tools/README.txt"):
            problems.append("a README still holds @VERSION@")
        if "## %s" % version not in text("CHANGELOG.md"):
            problems.append("CHANGELOG.md has no entry for %s" % version)
        if "MIT License" not in text("LICENSE.txt"):
            problems.append("LICENSE.txt is not the MIT licence")
        if not re.search(r"^port = COM3\r?$", text("tavu_quintrel.ini"), re.M):
            problems.append("tavu_quintrel.ini does not set port = COM3")
        for name in TEXTS:
            for lineno, line in enumerate(text(name).splitlines(), 1):
                if BUILD_PATHS.search(line):
                    problems.append("%s line %d names a path of the source or a build: %s"
                                    % (name, lineno, line.strip()))

        if checker and "tavu_quintrel.ini" in names:
            with tempfile.TemporaryDirectory() as tmp:
                ini = os.path.join(tmp, "tavu_quintrel.ini")
                with open(ini, "wb") as f:
                    f.write(z.read("tavu_quintrel.ini"))
                # The package's configuration is made for Windows (COM3):
                # checked for Windows wherever the checker runs.
                check = subprocess.run([checker, ini, "--system", "windows"], capture_output=True, text=True)
                if check.returncode != 0 or "0 errors, 0 warnings" not in check.stdout:
                    problems.append("tavu_quintrel.ini does not pass %s: %s"
                                    % (checker, check.stdout.strip().splitlines()[-1:]))

        if "tavu/64/lin.xpl" in names:
            with tempfile.TemporaryDirectory() as tmp:
                lin = os.path.join(tmp, "lin.xpl")
                with open(lin, "wb") as f:
                    f.write(z.read("tavu/64/lin.xpl"))
                check = subprocess.run([sys.executable, os.path.join(here, "check_lin_module.py"), lin],
                                       capture_output=True, text=True)
                if check.returncode != 0:
                    problems += ["tavu/64/lin.xpl: " + l.split(": ", 1)[-1]
                                 for l in check.stdout.splitlines()]

    sums = os.path.join(os.path.dirname(os.path.abspath(zip_path)), "SHA256SUMS")
    digest = hashlib.sha256(open(zip_path, "rb").read()).hexdigest()
    line = "%s  %s" % (digest, os.path.basename(zip_path))
    if not os.path.exists(sums):
        problems.append("no SHA256SUMS beside the zip")
    elif line not in open(sums).read().splitlines():
        problems.append("SHA256SUMS does not hold the zip's checksum")

    for p in problems:
        print("%s: %s" % (zip_path, p))
    if problems:
        return 1
    print("%s: %d files as expected, SHA256SUMS matches" % (zip_path, len(FILES)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
