#!/usr/bin/env python3
"""The configuration editor in a real browser (headless Chromium driven by
Selenium): a user binds the radio knob in COM1 from the completion, sets its
limits and increment and saves; the saved file passes tavu-config, and the
plugin in tavu-host, with tavu-panel turning the knob, writes the dataref.
A second session binds a button by pressing it on the virtual panel, which
the editor reads through --port; another binds a button of board 2, which
the plugin performs for board 2's panel. Every wait is for an element or a line,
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
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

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
                 "--window-size=1280,800", "--user-data-dir=" + tempfile.mkdtemp(prefix="tavu-chromium-")]:
        opts.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # Chromium will not start as root without it
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    drv = webdriver.Chrome(service=Service(driver), options=opts)
    # The page as a 1,280 x 800 screen shows it (the pictures in docs/editor.md).
    drv.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                        {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    return drv


def lists_in(w, datarefs=DATAREFS, commands=COMMANDS):
    lists = {"datarefs": os.path.join(w, "DataRefs.txt"), "commands": os.path.join(w, "Commands.txt")}
    with open(lists["datarefs"], "w") as f:
        f.write(datarefs)
    with open(lists["commands"], "w") as f:
        f.write(commands)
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
            "gear down L", "gear down N", "gear down R"], names("gear")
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
        # The displays as the plugin's display code composes them (sample values).
        assert text_of(drv, By.ID, "radio-display-0").replace("\u00a0", " ") == "COM1    118.500 "
        assert text_of(drv, By.ID, "radio-display-1").replace("\u00a0", " ") == "STBY   <121>800 "
        assert "[" in text_of(drv, By.ID, "ap-display-0") + text_of(drv, By.ID, "ap-display-1")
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


class Session:
    """One tavu-config --edit on INI_TEXT (bytes) with the lists, and a
    browser on its page; more tabs on the same page with tab()."""

    def __init__(self, bin_dir, ini_text, prefix, lists=None, base=None):
        self.w = tempfile.mkdtemp(prefix=prefix)
        self.ini = os.path.join(self.w, "tavu_quintrel.ini")
        with open(self.ini, "wb") as f:
            f.write(ini_text)
        lists = lists_in(self.w, *(lists or (DATAREFS, COMMANDS)))
        more = []
        if base is not None:
            more = ["--base", os.path.join(self.w, "base.ini")]
            with open(more[1], "wb") as f:
                f.write(base)
        self.editor = subprocess.Popen([os.path.join(bin_dir, "tavu-config"), "--edit", self.ini, "--listen", "0",
                                        "--datarefs", lists["datarefs"], "--commands", lists["commands"]] + more,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.out = Line(self.editor)
        self.url = address(self.out)
        self.drv = browser()
        self.wait = WebDriverWait(self.drv, WAIT, ignored_exceptions=(StaleElementReferenceException,))
        self.tabs = []
        self.tab()

    def tab(self):
        """A new tab on the page, ready; the current one."""
        if self.tabs:
            self.drv.switch_to.new_window("tab")
        self.drv.get(self.url)
        self.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "body[data-ready=yes]")))
        self.tabs.append(self.drv.current_window_handle)
        return self.drv.current_window_handle

    def to(self, handle):
        self.drv.switch_to.window(handle)

    def value(self, sel):
        return settled(lambda: self.drv.find_element(By.CSS_SELECTOR, sel).get_attribute("value"))

    def bytes(self):
        with open(self.ini, "rb") as f:
            return f.read()

    def quit(self, confirm_unsaved=False):
        click(self.drv, By.ID, "quit")
        if confirm_unsaved:
            self.wait.until(EC.alert_is_present()).accept()
        self.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "body.stopped")))

    def close(self):
        self.drv.quit()
        if self.editor.poll() is None:
            self.editor.terminate()
        self.editor.wait(WAIT)
        shutil.rmtree(self.w, ignore_errors=True)


def type_name(s, text, clear=False):
    name = s.wait.until(EC.presence_of_element_located((By.ID, "f-name")))
    if clear:
        name.send_keys(Keys.CONTROL, "a")
        name.send_keys(Keys.DELETE)
    name.send_keys(text)
    return name


def older_encoding(bin_dir, shots):
    """A file saved in cp1252 opens, its bytes shown in Latin-1 and marked;
    an edit of another record saves with every other byte unchanged."""
    text = (b"[mode]\r\nlog = on\r\n; Notizen f\xfcr die Cessna\r\n"
            b"[Key0005]\r\nmode = command\r\ncommand = sim/\xdcbung\r\n"
            b"[Key0006]\r\nmode = command\r\ncommand = sim/six\r\n")
    s = Session(bin_dir, text, "tavu-editor-cp1252-")
    try:
        assert "Lines 3, 6 hold bytes" in text_of(s.drv, By.ID, "latin1"), text_of(s.drv, By.ID, "latin1")
        click(s.drv, By.ID, "ctl-5")
        s.wait.until(lambda d: s.value("#f-name") == "sim/\u00dcbung")
        assert "\u26a0" in text_of(s.drv, By.CSS_SELECTOR, "#field-command label")
        click(s.drv, By.ID, "ctl-6")
        s.wait.until(lambda d: s.value("#f-name") == "sim/six")
        type_name(s, "/flip", False).send_keys(Keys.ENTER)
        s.wait.until(EC.text_to_be_present_in_element((By.ID, "file"), "(changed)"))
        click(s.drv, By.ID, "save")
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#status.saved")))
        # A line edited is written as UTF-8: one line is left to name.
        click(s.drv, By.ID, "ctl-5")
        s.wait.until(lambda d: s.value("#f-name") == "sim/\u00dcbung")
        type_name(s, "/x", False).send_keys(Keys.ENTER)
        s.wait.until(EC.text_to_be_present_in_element((By.ID, "latin1"), "Line 3 holds bytes that are not UTF-8"))
        s.quit(confirm_unsaved=True)
        assert s.bytes() == text.replace(b"sim/six", b"sim/six/flip"), s.bytes()
        with open(s.ini + ".bak", "rb") as f:
            assert f.read() == text
    finally:
        s.close()


def two_tabs(bin_dir, shots):
    """Tab B removes the record before the one tab A shows: A's edit lands
    on its own record. B, which has not seen that edit, edits the record:
    refused, B shows it as it now is."""
    text = (b"[Key0006]\nmode = command\ncommand = sim/six\n"
            b"[Key0005]\nmode = command\ncommand = sim/five\n"
            b"[Key0007]\nmode = command\ncommand = sim/seven\n")
    s = Session(bin_dir, text, "tavu-editor-tabs-")
    try:
        a = s.tabs[0]
        click(s.drv, By.ID, "ctl-5")
        s.wait.until(lambda d: s.value("#f-name") == "sim/five")
        b = s.tab()
        click(s.drv, By.ID, "ctl-6")
        click(s.drv, By.ID, "remove-record")
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#ctl-6.free")))
        s.to(a)
        type_name(s, "/a", False).send_keys(Keys.ENTER)
        s.wait.until(EC.text_to_be_present_in_element((By.ID, "file"), "(changed)"))
        s.wait.until(lambda d: "sim/five/a" in text_of(d, By.ID, "records"))
        # Tab B still shows the record as it was: its edit is refused, and
        # the record is shown as it now is, to be edited again.
        s.to(b)
        click(s.drv, By.ID, "ctl-5")
        s.wait.until(lambda d: s.value("#f-name") == "sim/five")
        type_name(s, "/b", False).send_keys(Keys.ENTER)
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#status.conflict")))
        s.wait.until(lambda d: s.value("#f-name") == "sim/five/a")
        type_name(s, "/b", False).send_keys(Keys.ENTER)
        s.wait.until(lambda d: "sim/five/a/b" in text_of(d, By.ID, "records"))
        click(s.drv, By.ID, "save")
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#status.saved")))
        s.quit()
        assert s.bytes() == (b"[Key0005]\nmode = command\ncommand = sim/five/a/b\n"
                             b"[Key0007]\nmode = command\ncommand = sim/seven\n"), s.bytes()
    finally:
        s.close()


def unsaved_edits(bin_dir, shots):
    """With edits not saved, leaving the page and Quit ask first, and the
    console says what was not saved."""
    text = b"[Key0005]\nmode = command\ncommand = sim/five\n"
    s = Session(bin_dir, text, "tavu-editor-unsaved-")
    try:
        leave = "const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e); return e.defaultPrevented;"
        assert not s.drv.execute_script(leave)  # nothing to lose yet
        click(s.drv, By.ID, "ctl-5")
        type_name(s, "/x", False).send_keys(Keys.ENTER)
        s.wait.until(EC.text_to_be_present_in_element((By.ID, "file"), "(changed)"))
        assert s.drv.execute_script(leave)
        click(s.drv, By.ID, "quit")
        s.wait.until(EC.alert_is_present()).dismiss()
        assert not s.drv.find_elements(By.CSS_SELECTOR, "body.stopped")
        s.quit(confirm_unsaved=True)
        assert s.editor.wait(WAIT) == 0
        s.out.wait_for("NOT SAVED to " + s.ini + ": [Key0005] changed")
        assert s.bytes() == text
    finally:
        s.close()


def keyboard_completion(bin_dir, shots):
    """The arrows move through the suggestions, Enter and Tab take the one
    marked, Escape closes the list."""
    s = Session(bin_dir, b"[mode]\nlog = on\n", "tavu-editor-keys-")
    try:
        click(s.drv, By.ID, "radio-pos-0")
        click(s.drv, By.ID, "ctl-1")
        click(s.drv, By.ID, "new-record")
        name = type_name(s, "stdby")
        s.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#suggestions .suggestion")) == 3)
        names = [e.get_attribute("data-name") for e in s.drv.find_elements(By.CSS_SELECTOR, "#suggestions .suggestion")]
        name.send_keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN)
        assert s.drv.find_element(By.CSS_SELECTOR, "#suggestions .suggestion.active").get_attribute("data-name") == names[1]
        name.send_keys(Keys.ARROW_UP)
        assert s.drv.find_element(By.CSS_SELECTOR, "#suggestions .suggestion.active").get_attribute("data-name") == names[0]
        name.send_keys(Keys.ARROW_DOWN, Keys.ENTER)
        s.wait.until(lambda d: s.value("#f-name") == names[1])
        assert not s.drv.find_elements(By.CSS_SELECTOR, "#suggestions .suggestion")
        s.wait.until(lambda d: s.value("#f-type") == "int")
        # Escape closes the list and leaves what was typed.
        name = type_name(s, "nav1_st", True)
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#suggestions .suggestion")))
        name.send_keys(Keys.ESCAPE)
        s.wait.until(lambda d: not d.find_elements(By.CSS_SELECTOR, "#suggestions .suggestion"))
        assert s.value("#f-name") == "nav1_st"
        # Tab takes the whole name, not the part typed.
        name = type_name(s, "com2_st", True)
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#suggestions .suggestion")))
        name.send_keys(Keys.TAB)
        s.wait.until(lambda d: s.value("#f-name") == "sim/cockpit/radios/com2_stdby_freq_hz")
        click(s.drv, By.ID, "save")
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#status.saved")))
        s.quit()
        assert b"dataref = sim/cockpit/radios/com2_stdby_freq_hz\n" in s.bytes(), s.bytes()
    finally:
        s.close()


def over_a_base(bin_dir, shots):
    """An aircraft's file over the plugins folder's, by position: the control
    whose record replaced the base's says so, and so does the base's key it
    took; the reload key is marked; a button's record says pressed."""
    base = (b"[Key0001]\nmode = command\ncommand = sim/radios/com1_standy_flip\n"
            b"[Key0006]\nmode = command\ncommand = sim/flight_controls/landing_gear_toggle\n")
    text = (b"[operation]\nreload_key = 0007\n\n"
            b"[Key0005]\nmode = command\ncommand = sim/flight_controls/landing_gear_toggle\n")
    s = Session(bin_dir, text, "tavu-editor-base-", base=base)
    try:
        assert "record 1: 0001 -> 0005" in text_of(s.drv, By.ID, "overlay-report")
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#ctl-5.overlay")))
        assert "reload" in text_of(s.drv, By.CSS_SELECTOR, "#ctl-7.reload .binding")
        click(s.drv, By.ID, "ctl-5")
        s.wait.until(EC.text_to_be_present_in_element((By.ID, "overlay-note"), "replaces the base's record 1 (Key0001)"))
        assert "button 5 (hex 05) pressed" in text_of(s.drv, By.ID, "record-code")
        click(s.drv, By.ID, "ctl-6")
        s.wait.until(EC.text_to_be_present_in_element((By.ID, "free"), "the base's stays in force"))
        click(s.drv, By.ID, "ctl-7")
        s.wait.until(EC.presence_of_element_located((By.ID, "reload-key")))
        click(s.drv, By.ID, "ctl-5")
        s.wait.until(EC.presence_of_element_located((By.ID, "overlay-note")))
        # Nothing of the page is wider than the screen.
        assert s.drv.execute_script("return document.documentElement.scrollWidth") <= 1280
        if shots:
            s.drv.save_screenshot(os.path.join(shots, "editor_base.png"))
        s.quit()
    finally:
        s.close()


def a_second_board(bin_dir, shots):
    """Board 2 chosen: its port shown, board 1's record not on its drawing;
    a control bound there is written as a [Board2.Key...] section, every
    other line kept, and the plugin performs it for board 2's panel. A
    misspelt board mark is named above the panel."""
    ports = tempfile.mkdtemp(prefix="tavu-editor-ports-")
    link = os.path.join(ports, "tty2")
    text = (f"[serial]\nport = {ports}/tty1\n\n[serial2]\nport = {link}\n\n"
            "[Key0005]\nmode = command\ncommand = sim/flight_controls/landing_gear_toggle\n\n"
            "[Bord2.Key0007]\nmode = command\ncommand = sim/radios/com1_standy_flip\n").encode()
    s = Session(bin_dir, text, "tavu-editor-boards-")
    try:
        assert s.value("#board") == "1"
        assert f"port {ports}/tty1 ([serial] line 2)" in text_of(s.drv, By.ID, "board-port")
        assert "names no board" in text_of(s.drv, By.CSS_SELECTOR, "#no-board li"), text_of(s.drv, By.ID, "boards")
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#ctl-5.bound")))
        Select(s.drv.find_element(By.ID, "board")).select_by_value("2")
        s.wait.until(EC.text_to_be_present_in_element((By.ID, "board-port"), f"port {link} ([serial2] line 5)"))
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#ctl-5.free")))
        click(s.drv, By.ID, "ctl-5")
        s.wait.until(EC.text_to_be_present_in_element((By.ID, "new-record"), "Board2.Key0005"))
        click(s.drv, By.ID, "new-record")
        s.wait.until(EC.text_to_be_present_in_element((By.CSS_SELECTOR, "#record-form .record-head"), "[Board2.Key0005]"))
        type_name(s, "com1_standy")
        click(s.drv, By.CSS_SELECTOR, ".suggestion[data-name='sim/radios/com1_standy_flip']")
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#ctl-5.bound")))
        s.wait.until(lambda d: "sim/radios/com1_standy_flip" in text_of(d, By.ID, "records"))
        click(s.drv, By.ID, "save")
        s.wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "#status.saved")))
        # Board 1 again: its own record on the same control.
        Select(s.drv.find_element(By.ID, "board")).select_by_value("1")
        s.wait.until(EC.text_to_be_present_in_element((By.ID, "board-port"), "[serial] line 2"))
        s.wait.until(lambda d: "landing_gear_toggle" in text_of(d, By.ID, "records") and
                     "com1_standy_flip" not in text_of(d, By.ID, "records"))
        s.quit()
        added = b"\n[Board2.Key0005]\nmode = command\ncommand = sim/radios/com1_standy_flip\n"
        at = text.index(b"\n[Bord2.")
        assert s.bytes() == text[:at] + added + text[at:], s.bytes()

        # The saved file in the plugin: button 5 on board 2's panel flips COM1.
        panel = subprocess.Popen([os.path.join(bin_dir, "tavu-panel"), "--pty", "--link", link, "--wait-ready", "60",
                                  "--run", "click 5; wait 300"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        panel_out = Line(panel)
        panel_out.wait_for("/")  # the pseudo-terminal's path
        host = subprocess.Popen([os.path.join(bin_dir, "tavu-host"), "--quiet", "--trace", "--root",
                                 os.path.join(s.w, "sim"), "--config", s.ini, "--datarefs",
                                 os.path.join(s.w, "DataRefs.txt"), "--commands", os.path.join(s.w, "Commands.txt")],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        host_out = Line(host)
        host_out.wait_for("sim/radios/com1_standy_flip")
        assert "landing_gear_toggle" not in host_out.text, host_out.text
        panel.wait(WAIT)
        host.stdin.write("quit\n")
        host.stdin.flush()
        host.wait(WAIT)
    finally:
        s.close()
        shutil.rmtree(ports, ignore_errors=True)


def main():
    bin_dir = sys.argv[1]
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
    cases = [bind_the_radio_knob, bind_by_pressing, older_encoding, two_tabs, unsaved_edits, keyboard_completion,
             over_a_base, a_second_board]
    for case in cases:
        started = time.monotonic()
        case(bin_dir, shots)
        print("%s passed in %.1f s" % (case.__name__, time.monotonic() - started))
    print("%d passed, 0 failed" % len(cases))


if __name__ == "__main__":
    main()
