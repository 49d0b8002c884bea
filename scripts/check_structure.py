#!/usr/bin/env python3
"""The plugin's structure as its includes draw it: the five folders of src/
include one another without a cycle, the serial link (link/) includes
nothing of the core or the panel, and no header of src/ shares a mutable
variable through `extern` (state is read through functions of its owner)."""
import os
import re
import sys

FOLDERS = ("core", "config", "link", "panel", "support")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.M)
EXTERN = re.compile(r'^\s*extern\s+(?!"C")([^;(]*?)\b(\w+)\s*(\[[^\]]*\])?\s*;', re.M)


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
    for p in problems:
        print(p)
    if not problems:
        edges = ", ".join(f"{f} -> {'/'.join(sorted({t for t, _ in graph[f]})) or '-'}" for f in FOLDERS)
        print("structure ok:", edges)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
