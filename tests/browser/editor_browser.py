#!/usr/bin/env python3
"""The configuration editor in a real browser (headless Chromium driven by
Selenium): a user binds the radio knob in COM1 from the completion, sets its
limits and increment and saves; the saved file passes tavu-config, and the
plugin in tavu-host, with tavu-panel turning the knob, writes the dataref.
A second session binds a button by pressing it on the virtual panel, which
the editor reads through --port. Every wait is for an element or a line,
never for a time.

usage: editor_browser.py BIN_DIR [--screenshots DIR]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import WebDriverWait

DATAREF = "sim/cockpit/radios/com1_stdby_freq_hz"
# The simulator's lists for the session: a few names like X-Plane's own.
DATAREFS = """2 1200 Mon Jan 1 00:00:00 2024
sim/cockpit/radios/com1_freq_hz\tint\ty\t10hz\tCOM1 active frequency
sim/cockpit/radios/com1_stdby_freq_hz\tint\ty\t10hz\tCOM1 standby frequency
sim/cockpit/radios/com2_stdby_freq_hz\tint\ty\t10hz\tCOM2 standby frequency
sim/cockpit/radios/nav1_stdby_freq_hz\tint\ty\t10hz\tNAV1 standby frequency
sim/cockpit/autopilot/heading_mag\tfloat\ty\tdegm\tThe heading bug, replaced by sim/cockpit2/autopilot/heading_dial_deg_mag_pilot
sim/cockpit2/switches/landing_lights_switch\tfloat[16]\ty\tratio\tLanding lights
"""
COMMANDS = """sim/radios/com1_standy_flip                        Flip COM1 active and standby.
sim/flight_controls/landing_gear_toggle            Toggle the landing gear.
"""
WAIT = 30  # the most any one step may take before the test fails


def settled(fn):
    """FN's answer, asked again while the page redraws the elements it read
    (an element found just before a redraw is stale when it is read)."""
    until = time.monotonic() + WAIT
    while True:
        try:
            return fn()
        except StaleElementReferenceException:
            if time.monotonic() > until:
                raise
            time.sleep(0.05)


def click(drv, by, sel):
    """Clicks the element once it is there, found afresh after a redraw."""
    WebDriverWait(drv, WAIT, ignored_exceptions=(StaleElementReferenceException,)).until(
        lambda d: d.find_element(by, sel).click() or True)


def text_of(drv, by, sel):
    return settled(lambda: drv.find_element(by, sel).text)


class Line:
    """A process's output, read on a thread, with a wait for a line."""

    def __init__(self, proc):
        self.proc, self.text, self.cond = proc, "", threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.text += line
                self.cond.notify_all()
        with self.cond:
            self.text += "\0"
            self.cond.notify_all()

    def wait_for(self, needle):
        with self.cond:
            ok = self.cond.wait_for(lambda: needle in self.text or "\0" in self.text, WAIT)
        if not ok or needle not in self.text:
            raise AssertionError(f"never printed {needle!r}:\n{self.text}")


def browser():
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,1150", "--user-data-dir=" + tempfile.mkdtemp(prefix="tavu-chromium-")]:
        opts.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # Chromium will not start as root without it
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=opts)


def lists_in(w):
    lists = {"datarefs": os.path.join(w, "DataRefs.txt"), "commands": os.path.join(w, "Commands.txt")}
    with open(lists["datarefs"], "w") as f:
        f.write(DATAREFS)
    with open(lists["commands"], "w") as f:
        f.write(COMMANDS)
    return lists


def address(out):
    out.wait_for("?token=")
    return next(l.strip() for l in out.text.splitlines() if "?token=" in l)


def bind_by_pressing(bin_dir, shots):
    """The virtual panel presses button 5 in COM2; the page selects it."""
    w = tempfile.mkdtemp(prefix="tavu-editor-press-")
    ini = os.path.join(w, "tavu_quintrel.ini")
    lists = lists_in(w)
    # Button 6 bound twice: the drawing flags it. The custom indication with
    # slot 3 polled: the back course lamp names its record, the others are free.
    with open(ini, "w") as f:
        f.write("[mode]\nlog = on\n\n[operation]\nindication = CUSTOM_INDICATION\n\n"
                "[IND0003]\nmode = dataref-poll\ndataref = sim/cockpit/autopilot/heading_mag\ntype = float\n\n"
                "[Key0006]\nmode = command\ncommand = sim/radios/com1_standy_flip\n"
                "[Key0006]\nmode = command\ncommand = sim/flight_controls/landing_gear_toggle\n")
    link = os.path.join(w, "tty")
    panel = subprocess.Popen([os.path.join(bin_dir, "tavu-panel"), "--pty", "--link", link, "--wait-ready", "60",
                              "--run", "radio COM2; click 5"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    panel_out = Line(panel)
    panel_out.wait_for("/")  # the pseudo-terminal's path: the link is made
    editor = subprocess.Popen([os.path.join(bin_dir, "tavu-config"), "--edit", ini, "--listen", "0",
                               "--port", link, "--datarefs", lists["datarefs"], "--commands", lists["commands"]],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = Line(editor)
    url = address(out)
    drv = browser()
    try:
        wait = WebDriverWait(drv, WAIT, ignored_exceptions=(StaleElementReferenceException,))
        drv.get(url)
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "body[data-ready=yes]")))
        assert "×2" in text_of(drv, By.CSS_SELECTOR, "#ctl-6.double")
        # The press, decoded by the plugin's decoder, selects the button.
        wait.until(EC.text_to_be_present_in_element((By.ID, "record-code"), "Key0005"))
        assert "button 5" in text_of(drv, By.ID, "record-control")
        assert drv.find_elements(By.CSS_SELECTOR, "#radio-pos-1.on")  # the panel's COM2
        assert panel.wait(WAIT) == 0, panel_out.text
        click(drv, By.ID, "new-record")
        name = wait.until(EC.presence_of_element_located((By.ID, "f-name")))
        name.send_keys("gear")
        pick = ".suggestion[data-name='sim/flight_controls/landing_gear_toggle']"
        click(drv, By.CSS_SELECTOR, pick)
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#ctl-5.bound")))
        # Each autopilot lamp shows its slot: a click opens the record or offers one.
        bc = settled(lambda: (drv.find_element(By.CSS_SELECTOR, "#lamp-13.driven").get_attribute("data-name"),
                              text_of(drv, By.CSS_SELECTOR, "#lamp-13.driven")))
        assert bc[0] == "back course" and "slot 3: [IND0003]" in bc[1], bc
        assert "slot 7: free" in text_of(drv, By.CSS_SELECTOR, "#lamp-17.free")
        assert len(drv.find_elements(By.CSS_SELECTOR, "g.lamp.autopilot.free")) == 8
        click(drv, By.CSS_SELECTOR, "#lamp-13.driven")
        wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, "#record-form .record-head"), "[IND0003]"))
        assert "back course" in text_of(drv, By.ID, "record-control")
        click(drv, By.ID, "lamp-17")
        wait.until(EC.text_to_be_present_in_element((By.ID, "new-record"), "IND0007"))
        click(drv, By.ID, "save")
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#status.saved")))
        click(drv, By.ID, "quit")
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "body.stopped")))
    finally:
        drv.quit()
    assert editor.wait(WAIT) == 0, out.text
    text = open(ini).read()
    assert text.endswith("command = sim/flight_controls/landing_gear_toggle\n[Key0005]\nmode = command\n"
                         "command = sim/flight_controls/landing_gear_toggle\n"), text
    shutil.rmtree(w, ignore_errors=True)


def bind_the_radio_knob(bin_dir, shots):
    w = tempfile.mkdtemp(prefix="tavu-editor-browser-")
    ini = os.path.join(w, "tavu_quintrel.ini")
    lists = lists_in(w)

    editor = subprocess.Popen([os.path.join(bin_dir, "tavu-config"), "--edit", ini, "--listen", "0",
                               "--datarefs", lists["datarefs"], "--commands", lists["commands"]],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = Line(editor)
    url = address(out)
    drv = browser()
    try:
        wait = WebDriverWait(drv, WAIT, ignored_exceptions=(StaleElementReferenceException,))
        drv.get(url)
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "body[data-ready=yes]")))
        print("page ready %s ms after its first request" %
              settled(lambda: drv.find_element(By.TAG_NAME, "body").get_attribute("data-ready-ms")))
        # A new file: the example's settings, no record yet.
        assert "(changed)" in text_of(drv, By.ID, "file")
        # The lamps of the LED word, each named; without the custom indication
        # the autopilot lamps name no slot and take no click.
        names = lambda group: settled(lambda: [e.get_attribute("data-name") for e in
                                               drv.find_elements(By.CSS_SELECTOR, "#panel-svg g.lamp." + group)])
        assert names("autopilot") == ["autopilot on", "IAS", "NAV", "back course", "approach", "HDG",
                                      "ALT hold", "VS", "autothrottle"], names("autopilot")
        assert [n for n in names("gear") if n.startswith("gear down")] == [
            "gear down (element 1)", "gear down (element 0)", "gear down (element 2)"], names("gear")
        assert len(names("flaps")) == 6, names("flaps")
        assert "HDG" in text_of(drv, By.ID, "lamp-15")
        assert not drv.find_elements(By.CSS_SELECTOR, "g.lamp.free, g.lamp.driven, .lamp-slot")

        # COM1 on the radio selector, then the radio knob's up direction.
        click(drv, By.ID, "radio-pos-1")
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#radio-pos-1.on")))
        click(drv, By.ID, "radio-pos-0")
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#radio-pos-0.on")))
        click(drv, By.ID, "ctl-1")
        wait.until(EC.text_to_be_present_in_element((By.ID, "record-code"), "Key0001"))
        assert "radio knob up, radio selector COM1" in text_of(drv, By.ID, "record-code")
        click(drv, By.ID, "new-record")

        # The dataref from the completion: its type comes with it.
        name = wait.until(EC.presence_of_element_located((By.ID, "f-name")))
        name.send_keys("com1_stdby")
        pick = f".suggestion[data-name='{DATAREF}']"
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, pick)))
        item = text_of(drv, By.CSS_SELECTOR, pick)
        assert "writable" in item and "int" in item and "COM1 standby frequency" in item, item
        if shots:
            drv.save_screenshot(os.path.join(shots, "editor_completion.png"))
        click(drv, By.CSS_SELECTOR, pick)
        wait.until(lambda d: d.find_element(By.ID, "f-type").get_attribute("value") == "int")
        # A loop record without limits: the checker says so beside the record.
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#p-record li.problem, #record-form li.problem")))
        # The whole file's report links the problem to its record.
        click(drv, By.CSS_SELECTOR, "#all-problems a.problem-link")
        wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, "#record-form .record-head"), "[Key0001]"))
        for key, value in (("min", "11800"), ("max", "13697"), ("increment", "100")):
            field = wait.until(EC.presence_of_element_located((By.ID, "f-" + key)))
            field.send_keys(value)
        # The knob is marked bound once the record is in the file.
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#ctl-1.bound")))
        click(drv, By.ID, "save")
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#status.saved")))
        wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, "#record-form li.problem"))
        # The knob again: its code, the state in words and the saved record.
        click(drv, By.ID, "ctl-1")
        wait.until(EC.text_to_be_present_in_element((By.ID, "record-code"), "Key0001"))
        wait.until(lambda d: d.find_element(By.ID, "f-increment").get_attribute("value") == "100")
        if shots:
            drv.save_screenshot(os.path.join(shots, "editor.png"))

        click(drv, By.ID, "quit")
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "body.stopped")))
    finally:
        drv.quit()
    assert editor.wait(WAIT) == 0, out.text

    text = open(ini).read()
    for line in ("[Key0001]", "mode = loop", "dataref = " + DATAREF, "type = int", "min = 11800",
                 "max = 13697", "increment = 100", "[serial]", "[mode]"):
        assert line + "\n" in text, f"{line!r} not in the saved file:\n{text}"
    check = subprocess.run([os.path.join(bin_dir, "tavu-config"), ini, "--datarefs", lists["datarefs"],
                            "--commands", lists["commands"]], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr

    # The saved file in the plugin: the virtual panel turns the knob in COM1.
    link = os.path.join(w, "tty")
    panel = subprocess.Popen([os.path.join(bin_dir, "tavu-panel"), "--pty", "--link", link, "--run",
                              "radio COM1; turn radio +1; wait 300"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    panel_out = Line(panel)
    panel_out.wait_for("/")  # the pseudo-terminal's path
    host = subprocess.Popen([os.path.join(bin_dir, "tavu-host"), "--quiet", "--trace", "--root", os.path.join(w, "sim"),
                             "--config", ini, "--port", link, "--datarefs", lists["datarefs"],
                             "--commands", lists["commands"]],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    host_out = Line(host)
    host_out.wait_for(DATAREF)
    panel.wait(WAIT)
    host.stdin.write("quit\n")
    host.stdin.flush()
    host.wait(WAIT)
    shutil.rmtree(w, ignore_errors=True)


def main():
    bin_dir = sys.argv[1]
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
    bind_the_radio_knob(bin_dir, shots)
    bind_by_pressing(bin_dir, shots)
    print("2 passed, 0 failed")


if __name__ == "__main__":
    main()
