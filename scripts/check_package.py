#!/usr/bin/env python3
"""Checks the release package that scripts/package.sh wrote.

    scripts/check_package.py dist/tavu-VERSION.zip VERSION [CHECKER]

Fails (exit 1, one line per problem) unless the zip holds exactly the files
below and no others, SHA256SUMS beside it names its checksum, the Linux
module in it passes scripts/check_lin_module.py, the configuration names
COM3 (and, given the path of a tavu-config CHECKER, has neither errors nor
warnings), the Linux tools are built for the same systems as the module, the
texts for users name the version and no paths of a build, and every file a
shipped document points to is in the zip: the links and images of the
Markdown documents, every .md or .png file a document names, and the paths
into the package that the README files name (docs\configuration.md).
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
    "docs/editor.md",
    "docs/status_window.png",
    "tools/README.txt",
    "tools/tavu-host.exe",
    "tools/tavu-config.exe",
    "tools/XPLM_64.dll",
    "tools/linux/tavu-config",
    "tools/linux/tavu-host",
]
LINUX_PROGRAMS = ["tools/linux/tavu-config", "tools/linux/tavu-host"]
# Folders, each also listed as an entry of its own (empty ones only so).
FOLDERS = ["licenses/", "tavu/", "tavu/64/", "docs/", "tools/", "tools/linux/", "tavu_profiles/"]

# Texts a user reads: no paths of a source tree or a build in them.
TEXTS = ["README.txt", "tools/README.txt", "tavu_quintrel.ini", "docs/configuration.md",
         "docs/troubleshooting.md", "docs/protocol.md"]
BUILD_PATHS = re.compile(r"\b(build/(release|windows|debug)|examples/|scripts/|tests/)")

# What a shipped document points to. Markdown links and images; file names
# ending in .md or .png (with a folder: beside the document or from the zip's
# top; a bare name in any folder of the zip, as a README's list of a folder
# names them); and in the README files, paths that begin with one of the
# package's folders.
DOCUMENTS = ["README.txt", "tools/README.txt", "CHANGELOG.md", "docs/configuration.md",
             "docs/troubleshooting.md", "docs/protocol.md"]
README_FILES = ["README.txt", "tools/README.txt"]
MD_LINK = re.compile(r"\]\(([^)\s]+)\)")
NAMED_FILE = re.compile(r"(?<![\w./\\-])((?:[\w-]+[\\/])*[\w-][\w.-]*\.(?:md|png))(?![\w/\\])")
PACKAGE_PATH = re.compile(r"(?<![\w./\\@-])((?:docs|tools|licenses|tavu|tavu_profiles)[\\/](?:[\w.-]+[\\/]?)*)")


def references(name, text):
    """The files and folders of the package that the document NAME points to:
    (line number, as written, the places in the zip it may be)."""
    here = os.path.dirname(name)
    found = []
    for lineno, line in enumerate(text.splitlines(), 1):
        targets = []
        if name.endswith(".md"):
            for m in MD_LINK.finditer(line):
                target = m.group(1).split("#")[0]
                if target and "://" not in target and not target.startswith("mailto:"):
                    targets.append((target, [os.path.normpath(os.path.join(here, target))]))
        for m in NAMED_FILE.finditer(line):
            target = m.group(1).replace("\\", "/")
            places = [os.path.normpath(os.path.join(here, target)), target]
            if "/" not in target:
                places.append("*/" + target)
            targets.append((m.group(1), places))
        if name in README_FILES:
            for m in PACKAGE_PATH.finditer(line):
                target = m.group(1).replace("\\", "/").rstrip("/.")
                targets.append((m.group(1), [target]))
        for written, places in targets:
            if (lineno, written) not in [(l, w) for l, w, _ in found]:
                found.append((lineno, written, places))
    return found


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

        entries = set(names) | {"*/" + os.path.basename(n) for n in names}
        for name in DOCUMENTS:
            for lineno, written, places in references(name, text(name)):
                if not any(p in entries or p + "/" in entries for p in places):
                    problems.append("%s line %d points to %s, which the zip does not hold"
                                    % (name, lineno, written))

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

        with tempfile.TemporaryDirectory() as tmp:
            for name in LINUX_PROGRAMS:
                if name not in names:
                    continue
                program = os.path.join(tmp, os.path.basename(name))
                with open(program, "wb") as f:
                    f.write(z.read(name))
                if (z.getinfo(name).external_attr >> 16) & 0o111 != 0o111:
                    problems.append("%s is not executable" % name)
                check = subprocess.run([sys.executable, os.path.join(here, "check_lin_module.py"), "--program",
                                        program], capture_output=True, text=True)
                if check.returncode != 0:
                    problems += ["%s: %s" % (name, l.split(": ", 1)[-1]) for l in check.stdout.splitlines()]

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
