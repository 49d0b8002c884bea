#!/usr/bin/env python3
"""Keystroke to suggestions in the editor, in headless Chromium over lists
the size of X-Plane 12's (5,639 datarefs, 3,126 commands, made up with
names like the simulator's): the time from each keystroke's input event to
the suggestions for what was typed drawn, measured in the page. Twice: with
keys typed through the driver (the browser's whole input path, as the
driver feeds it), and with the input events the page gets from typing made
in the page itself (the page, its request and the server alone). Prints
p50, p90, p99 and the largest of each; a benchmark, it asserts nothing
about the figures.

usage: editor_latency.py BIN_DIR [KEYSTROKES]
"""
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor_browser import WAIT, Session, click  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

GROUPS = ["cockpit", "cockpit2", "flightmodel", "flightmodel2", "aircraft", "multiplayer", "operation", "weather"]
PARTS = ["radios", "autopilot", "switches", "engine", "controls", "electrical", "gauges", "misc", "lights", "gps"]
WORDS = ["freq", "stdby", "hz", "deg", "mag", "pilot", "copilot", "altitude", "speed", "dial", "heading", "switch",
         "on", "off", "left", "right", "fuel", "flow", "ratio", "target", "bug", "mode", "status", "power"]

# Installed in the page: each input event of the name field starts a clock,
# the suggestions drawn for that same text stop it.
PROBE = """
const input = document.getElementById('f-name'), list = document.getElementById('suggestions');
window.tavuSamples = [];
let started = null, typed = null;
input.addEventListener('input', () => { started = performance.now(); typed = input.value; });
new MutationObserver(() => {
  if (started !== null && list.getAttribute('data-for') === typed && list.children.length) {
    window.tavuSamples.push(performance.now() - started);
    started = null;
  }
}).observe(list, { childList: true, attributes: true });
"""


# Types WORDS in the page itself: each prefix set and its input event sent
# once the suggestions of the one before are drawn; resolves with the samples.
TYPE_IN_PAGE = """
const words = arguments[0], done = arguments[arguments.length - 1], input = document.getElementById('f-name');
window.tavuSamples = [];
let w = 0, i = 0;
const step = () => {
  if (w >= words.length) return done(window.tavuSamples);
  const n = window.tavuSamples.length;
  if (i >= words[w].length) {
    input.value = '';
    input.dispatchEvent(new Event('input'));
    w++;
    i = 0;
    return setTimeout(step, 30);
  }
  input.value = words[w].slice(0, ++i);
  input.dispatchEvent(new Event('input'));
  const wait = () => (window.tavuSamples.length > n ? setTimeout(step, 20) : setTimeout(wait, 1));
  wait();
};
step();
"""

# Resolves once the page has N samples.
WAIT_FOR = """
const n = arguments[0], done = arguments[arguments.length - 1];
const check = () => window.tavuSamples.length >= n ? done(true) : setTimeout(check, 1);
check();
"""


def name(rng, command):
    n = "sim/%s/%s/" % (rng.choice(GROUPS), rng.choice(PARTS))
    n += "_".join(rng.choice(WORDS) for _ in range(rng.randint(2, 4))) + str(rng.randrange(40))
    return n + ("_cmd" if command else "")


def report(how, samples, seconds, names):
    samples = sorted(samples)
    pick = lambda q: samples[min(len(samples) - 1, int(q * len(samples)))]
    print("keystroke to suggestions over %d datarefs, %s: %d keystrokes in %.1f s: p50 %.2f ms, p90 %.2f ms, "
          "p99 %.2f ms, max %.2f ms" % (names, how, len(samples), seconds, pick(0.5), pick(0.9), pick(0.99),
                                        samples[-1]))


def main():
    bin_dir = sys.argv[1]
    strokes = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rng = random.Random(12)
    datarefs = sorted({name(rng, False) for _ in range(6000)})[:5639]
    commands = sorted({name(rng, True) for _ in range(3400)})[:3126]
    s = Session(bin_dir, b"[mode]\nlog = on\n", "tavu-editor-latency-", lists=(
        "2 1200 Mon Jan 1 00:00:00 2024\n" + "".join(n + "\tfloat\ty\tratio\tmade up\n" for n in datarefs),
        "".join(n + "    Made up.\n" for n in commands)))
    try:
        click(s.drv, By.ID, "radio-pos-0")
        click(s.drv, By.ID, "ctl-1")
        click(s.drv, By.ID, "new-record")
        field = WebDriverWait(s.drv, WAIT).until(lambda d: d.find_element(By.ID, "f-name"))
        s.drv.execute_script(PROBE)
        s.drv.set_script_timeout(WAIT)
        done = 0
        started = time.monotonic()
        while done < strokes:
            target = rng.choice(datarefs)
            for ch in target[4:4 + rng.randint(6, 24)]:
                field.send_keys(ch)
                done += 1
                # Waited for in the page, not by asking it again and again
                # (each ask would take the page's thread from what is timed).
                s.drv.execute_async_script(WAIT_FOR, done)
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(Keys.DELETE)
        typed = time.monotonic() - started
        report("typed through the driver", s.drv.execute_script("return window.tavuSamples"), typed, len(datarefs))
        words = [rng.choice(datarefs)[4:4 + rng.randint(6, 24)] for _ in range(20)]
        started = time.monotonic()
        report("input events made in the page", s.drv.execute_async_script(TYPE_IN_PAGE, words),
               time.monotonic() - started, len(datarefs))
        s.quit(confirm_unsaved=True)
    finally:
        s.close()


if __name__ == "__main__":
    main()
