#!/usr/bin/env python3
"""tavu-config.exe --edit under wine, answered over loopback.

  run_editor.py WINE TAVU_CONFIG_EXE EXAMPLE

The example, with CR LF line ends, is edited by its Windows path: the page
is served with the token, a request without it is refused, an edit and a
save change the one line (CR LF kept, FILE.bak beside it), and Quit stops
the tool. Each step waits for the tool's answer, never for a time.
"""
import json
import os
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

wine, exe, example = sys.argv[1:4]


def request(url, token=None, body=None):
    req = urllib.request.Request(url, data=None if body is None else json.dumps(body).encode(),
                                 method="GET" if body is None else "POST")
    if token:
        req.add_header("X-Tavu-Token", token)
    if body is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


with tempfile.TemporaryDirectory(prefix="tavu editor ") as folder:
    with open(example, "rb") as f:
        original = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    path = os.path.join(folder, "tavu_quintrel.ini")
    with open(path, "wb") as f:
        f.write(original)
    proc = subprocess.Popen([wine, exe, "--edit", "Z:" + path.replace("/", "\\"), "--listen", "0"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = b""
    while b"?token=" not in out or not out.split(b"?token=")[1].strip():
        line = proc.stdout.readline()
        if not line:
            sys.exit("the editor ended before it printed its address:\n" + out.decode(errors="replace"))
        out += line
    address = next(l for l in out.decode().splitlines() if "?token=" in l).strip()
    base, token = address.split("/?token=")
    print("serving", base)
    failed = []
    status, _ = request(base + "/api/state")
    if status != 403:
        failed.append("a request without the token got %d" % status)
    status, page = request(address)
    if status != 200 or "app.js" not in page:
        failed.append("the page: %d" % status)
    status, text = request(base + "/api/state", token)
    state = json.loads(text)
    sec = next(s for s in state["sections"] if s["name"] == "Key0001")
    status, text = request(base + "/api/edit", token,
                           {"revision": state["revision"],
                            "ops": [{"op": "set", "record": sec["id"], "key": "increment", "value": "25"}]})
    if status != 200:
        failed.append("the edit: %d %s" % (status, text))
    status, text = request(base + "/api/save", token, {})
    if status != 200:
        failed.append("the save: %d %s" % (status, text))
    status, _ = request(base + "/api/quit", token, {})
    rest = proc.communicate(timeout=60)[0]
    if proc.returncode != 0:
        failed.append("exit %d: %s" % (proc.returncode, rest.decode(errors="replace")))
    with open(path, "rb") as f:
        saved = f.read()
    with open(path + ".bak", "rb") as f:
        backup = f.read()
    start = original.index(b"[Key0001]")
    want = original[:start] + original[start:].replace(b"increment = 100\r\n", b"increment = 25\r\n", 1)
    if saved != want:
        failed.append("the saved file is not the original with the one line changed")
    if backup != original:
        failed.append("FILE.bak is not the original")
    for f in failed:
        print("FAILED:", f)
    print("saved %d bytes, backup %d bytes" % (len(saved), len(backup)))
    sys.exit(1 if failed else 0)
