#!/usr/bin/env python3
"""Checks a Windows module DLL with objdump -p: it exports exactly the five
plugin entry points by their plain names, and imports only from XPLM_64.dll
and system DLLs (no MinGW runtime DLL). The host's feature functions are not
imported: an older simulator lacks them, and would then refuse the module."""
import re
import subprocess
import sys

objdump, dll = sys.argv[1], sys.argv[2]
out = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout

exports = set()
in_names = False
for line in out.splitlines():
    if "[Ordinal/Name Pointer] Table" in line:
        in_names = True
        continue
    if in_names:
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
        if m:
            exports.add(m.group(1))
        elif line.strip() == "" and exports:
            in_names = False
imports = set(re.findall(r"DLL Name: (\S+)", out))
# The functions taken from each DLL, as the lines after its "DLL Name:" list them.
functions = {}
current = None
for line in out.splitlines():
    m = re.match(r"\s*DLL Name: (\S+)", line)
    if m:
        current = functions.setdefault(m.group(1), set())
        continue
    m = re.match(r"\s*[0-9a-f]+\s+\d+\s+(\S+)$", line)
    if current is not None and m:
        current.add(m.group(1))
    elif current is not None and line.strip() == "":
        current = None

want = {"XPluginStart", "XPluginStop", "XPluginEnable", "XPluginDisable", "XPluginReceiveMessage"}
system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ws2_32.dll", "ucrtbase.dll"}
ok = True
if exports != want:
    print("exports:", sorted(exports), "want:", sorted(want))
    ok = False
if "XPLM_64.dll" not in imports:
    print("does not import XPLM_64.dll:", sorted(imports))
    ok = False
others = {i for i in imports if i != "XPLM_64.dll" and i.lower() not in system
          and not i.lower().startswith("api-ms-win-")}
if others:
    print("imports beyond XPLM_64.dll and system DLLs:", sorted(others))
    ok = False
optional = {"XPLMHasFeature", "XPLMIsFeatureEnabled", "XPLMEnableFeature"}
if functions.get("XPLM_64.dll", set()) & optional:
    print("imports functions an older host lacks:", sorted(functions["XPLM_64.dll"] & optional))
    ok = False
if "XPLMDebugString" not in functions.get("XPLM_64.dll", set()):
    print("the import list of XPLM_64.dll was not read:", sorted(functions.get("XPLM_64.dll", set())))
    ok = False
print("exports:", sorted(exports))
print("imports:", sorted(imports))
sys.exit(0 if ok else 1)
