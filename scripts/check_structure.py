#!/usr/bin/env python3
"""The plugin's structure as its includes draw it: the five folders of src/
include one another without a cycle, the serial link (link/) includes
nothing of the core or the panel, and no header of src/ shares a mutable
variable through `extern` (state is read through functions of its owner).
And the plugin's state lives in its records: no mutable variable of static
storage (at file scope, or static in a function) in src/ but the few named
below, each for its reason."""
import os
import re
import sys

FOLDERS = ("core", "config", "link", "panel", "support")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.M)
EXTERN = re.compile(r'^\s*extern\s+(?!"C")([^;(]*?)\b(\w+)\s*(\[[^\]]*\])?\s*;', re.M)


# Mutable objects of static storage that stay, by file and name, with why.
EXCEPTIONS = {
    ("core/tavu.cpp", "live"): "the one plugin record, which the five entry points reach",
    ("link/port_posix.cpp", "last_error"): "thread_local: the system's last error of the calling thread, as errno",
    ("link/port_posix.cpp", "calls"): "the count of the port's system calls, process-wide as a profiler's (benchmarks)",
    ("link/port_posix.cpp", "quiet_waits"): "the count of the reader's idle waits, process-wide (benchmarks)",
    ("link/port_win32.cpp", "calls"): "the count of the port's system calls, process-wide as a profiler's (benchmarks)",
    ("link/port_win32.cpp", "quiet_waits"): "the count of the reader's idle waits, process-wide (benchmarks)",
    ("support/platform_posix.cpp", "held_stdout"): "the process's standard output, one per process",
    ("support/platform_posix.cpp", "held_way"): "how the process's standard output is held",
    ("support/platform_posix.cpp", "stdout_calls"): "the count of writes to the process's standard output (tests)",
    ("support/platform_win32.cpp", "held_stdout"): "the process's standard output, one per process",
    ("support/platform_win32.cpp", "stdout_calls"): "the count of writes to the process's standard output (tests)",
    ("support/platform_win32.cpp", "utf8_paths"): "the path form of the host's file functions, one per process as the host",
    ("support/glibc_compat_linux.cpp", "__libc_single_threaded"): "the C library's own symbol, read by the C++ runtime",
}
# Whole files whose state is the process's, with why.
EXCEPTION_FILES = {
    "support/logger.cpp": "the event log's writer and queue: every thread and module writes to it (the reader, "
    "config/ and link/, which hold no plugin record; tools without a plugin), and the writer thread finishes the "
    "file at the stop after the records' last line",
}
def strip(text):
    """The code without comments, preprocessor lines, and with string and
    character literals emptied."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        elif c == "#" and (i == 0 or text[i - 1] == "\n" or text[:i].rstrip(" \t").endswith("\n")):
            j = i
            while True:
                j = text.find("\n", j)
                if j < 0 or text[j - 1] != "\\":
                    break
                j += 1
            i = n if j < 0 else j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def is_const_object(decl):
    """Whether the object a namespace-scope declaration names is immutable."""
    head = decl.split("=", 1)[0]
    head = re.sub(r"\[[^\]]*\]", "", head)
    if re.search(r"\bconstexpr\b|\bconstinit\s+const\b", head):
        return True
    if "*" in head or "&" in head:
        return bool(re.search(r"[*&]\s*const\b[^*&]*$", head))
    return bool(re.search(r"\bconst\b", head))


def mutable_statics(text):
    """(line, name, where) for each mutable object of static storage:
    namespace-scope variables and function-local statics."""
    code = strip(text)
    found = []
    stack = []  # 'ns', 'type', 'fn'
    stmt_start = 0
    depth_init = 0
    i, n = 0, len(code)

    def line_of(pos):
        return code.count("\n", 0, pos) + 1

    def at_ns():
        return all(k == "ns" for k in stack)

    def in_fn():
        return "fn" in stack

    while i < n:
        c = code[i]
        if c == "{":
            stmt = code[stmt_start:i]
            if depth_init or re.search(r"=\s*$|\]\s*$|=\s*[\w:<>]*\s*$", stmt.strip()) or (
                at_ns() and re.search(r"[\w\]>]\s*$", stmt.strip()) and not re.search(r"\)|\bnamespace\b|\b(struct|class|union|enum)\b|\bextern\b", stmt)
            ) or (in_fn() and re.search(r"\bstatic\b", stmt) and "(" not in stmt.split("=")[0]):
                depth_init += 1  # an initializer: part of the statement
            elif re.search(r"\bnamespace\b[^;]*$|\bextern\s*\"\"\s*$", stmt):
                stack.append("ns")
                stmt_start = i + 1
            elif re.search(r"\b(struct|class|union|enum)\b", stmt) and "(" not in stmt:
                stack.append("type")
                stmt_start = i + 1
            else:
                stack.append("fn")
                stmt_start = i + 1
        elif c == "}":
            if depth_init:
                depth_init -= 1
            elif stack:
                stack.pop()
                stmt_start = i + 1
        elif c == ";" and not depth_init:
            stmt = " ".join(code[stmt_start:i].split())
            pos = stmt_start
            stmt_start = i + 1
            if not stmt:
                pass
            elif at_ns():
                s = re.sub(r"^(\}\s*)+", "", stmt)
                if re.match(r"(typedef|using|template|static_assert|struct|class|union|enum|namespace|friend)\b", s):
                    pass
                elif re.match(r"extern\b", s):
                    pass
                elif "(" in s.split("=")[0] and not re.match(r"[^(]*\(\s*\*\s*\w+\s*\)", s):
                    pass  # a function's declaration
                elif not is_const_object(s):
                    pointer = re.match(r"[^(]*\(\s*\*\s*(\w+)\s*\)", s)
                    name = [pointer.group(1)] if pointer else re.findall(r"(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{|$)", s.split("=")[0] + " ")
                    found.append((line_of(pos + len(code[pos:i]) - len(code[pos:i].lstrip())), name[0] if name else s, "file scope"))
            elif in_fn():
                s = stmt
                m = re.match(r"(?:.*\s)?static\s+(.*)", s)
                if m and re.match(r"static\b", s.lstrip()) and not is_const_object(m.group(1)) and "(" not in m.group(1).split("=")[0]:
                    name = re.findall(r"(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{|$)", m.group(1).split("=")[0] + " ")
                    found.append((line_of(pos), name[0] if name else s, "function static"))
        i += 1
    return found


def stray_state(src):
    found = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            if rel in EXCEPTION_FILES:
                continue
            text = open(path, encoding="utf-8", errors="replace").read()
            for line, var, where in mutable_statics(text):
                if (rel, var) in EXCEPTIONS:
                    continue
                found.append(f"{rel}:{line}: {var} ({where})")
    return found


def folder_graph(src):
    graph = {f: set() for f in FOLDERS}
    for folder in FOLDERS:
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in files:
                text = open(os.path.join(root, name), encoding="utf-8", errors="replace").read()
                for target in INCLUDE.findall(text):
                    if target in FOLDERS and target != folder:
                        graph[folder].add((target, name))
    return graph


def cycles(graph):
    edges = {f: {t for t, _ in graph[f]} for f in graph}
    found = []

    def walk(node, path):
        for nxt in sorted(edges[node]):
            if nxt in path:
                cycle = path[path.index(nxt):] + [nxt]
                if min(cycle[:-1]) == cycle[0]:
                    found.append(" -> ".join(cycle))
            else:
                walk(nxt, path + [nxt])

    for f in sorted(edges):
        walk(f, [f])
    return sorted(set(found))


def mutable_externs(src):
    found = []
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith(".h"):
                continue
            path = os.path.join(root, name)
            text = open(path, encoding="utf-8", errors="replace").read()
            text = re.sub(r"//[^\n]*", "", text)
            for m in EXTERN.finditer(text):
                decl = m.group(1)
                if re.search(r"\bconst\b|\bconstexpr\b", decl):
                    continue
                found.append(f"{os.path.relpath(path, src)}: extern {decl}{m.group(2)}")
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    graph = folder_graph(src)
    problems = []
    for target, name in sorted(graph["link"]):
        if target in ("core", "panel"):
            problems.append(f"link/{name} includes {target}/")
    problems += [f"folder cycle: {c}" for c in cycles(graph)]
    problems += [f"mutable variable shared: {e}" for e in mutable_externs(src)]
    problems += [f"mutable state outside the records: {e}" for e in stray_state(src)]
    for p in problems:
        print(p)
    if not problems:
        edges = ", ".join(f"{f} -> {'/'.join(sorted({t for t, _ in graph[f]})) or '-'}" for f in FOLDERS)
        print("structure ok:", edges)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
