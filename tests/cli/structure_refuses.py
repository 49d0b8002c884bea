#!/usr/bin/env python3
"""scripts/check_structure.py refuses the plugin's state outside its records:
a copy of src/ given one stray variable of each kind fails the check and
names each, while immutable objects and the named exceptions pass."""
import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", ".."))
check = os.path.join(root, "scripts", "check_structure.py")

ADDED = """
namespace {
int stray_counter;
const char *stray_name = "x";
std::atomic<int> stray_flag{0};
const int fixed_value = 1;
constexpr int fixed_table[2] = {1, 2};
const char *const fixed_names[2] = {"a", "b"};
int (*stray_hook)(int) = nullptr;
int declared_only(int);
}  // namespace

int stray_function_static()
{
    static int calls_so_far = 0;
    static const int limit = 3;
    return ++calls_so_far + limit;
}
"""
STRAY = ["stray_counter", "stray_name", "stray_flag", "stray_hook", "calls_so_far"]
FIXED = ["fixed_value", "fixed_table", "fixed_names", "declared_only", "limit"]


def run(src):
    r = subprocess.run([sys.executable, check, src], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def main():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        shutil.copytree(os.path.join(root, "src"), src)
        rc, out = run(src)
        if rc != 0:
            print("the tree as it is fails the check:\n" + out)
            return 1
        with open(os.path.join(src, "link", "event_word.cpp"), "a", encoding="utf-8") as f:
            f.write("#include <atomic>\n" + ADDED)
        rc, out = run(src)
        bad = []
        if rc == 0:
            bad.append("the check passed a tree with stray state")
        for name in STRAY:
            if f": {name} (" not in out:
                bad.append(f"{name} not named")
        for name in FIXED:
            if f": {name} (" in out:
                bad.append(f"{name} named, but it is immutable or no object")
        if bad:
            print("\n".join(bad) + "\n--- the check said:\n" + out)
            return 1
    print("the check refuses stray state and passes the rest")
    return 0


if __name__ == "__main__":
    sys.exit(main())
