"""End-to-end test of emccd-acq live in headless Chromium: the page against the simulated camera.

Drives what a user does and checks what they see: the state line, streaming and the mode
switch, settings grouped with units and short numbers, a change during a 5 s exposure applied
within half a second, a refused binning that leaves the old frames, a drawn region, line
profile, box statistics, zoom, pan and log display, the temperature plot, a recording locked
against changes in every tab and stopped midway, the counts after 15 s of streaming, the layout
at 1280 x 720, crop mode switched on and off with the camera's rate and cycle following it, its
refusal on a camera without it, and an error at the field once the tool has gone. Saves the
screenshot the README shows. Exits 77 (skipped) with the reason where Chromium cannot run.
"""
import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
STEP_TIMEOUT = 15  # seconds for each awaited change on the page
STREAM_SECONDS = 15  # streaming before the counts are checked
LONG_EXPOSURE = "5"  # seconds
PROMPT_CHANGE_MS = 500  # a change during the long exposure is read back within this
SCREEN = (1500, 1000)
SMALL_SCREEN = (1280, 720)
MAIN_SETTINGS = ("exposure=0.02", "em_gain=150", "target_temperature=-30")
# The large sensor binned, so that its frames stay small; it has no crop mode.
NO_CROP_CAMERA = ("--camera", "ccd2048")
NO_CROP_SETTINGS = ("binning=8", "exposure=0.01")


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as e:
    skip(f"python3-selenium is not installed for {sys.executable} ({e})")

try:
    import tifffile
except ImportError as e:
    skip(f"python3-tifffile is not installed for {sys.executable} ({e})")


def find_program(setting, names):
    """A browser or driver from its setting (environment variable), else from PATH."""
    configured = os.environ.get(setting)
    if configured:
        return configured if os.access(configured, os.X_OK) else None
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def start_tool(tool, out, workdir, settings=MAIN_SETTINGS, options=()):
    command = [tool, *options, "live", "--port", "0", "--out", out]
    for setting in settings:
        command += ["--set", setting]
    proc = subprocess.Popen(command, cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.5)
        if ready:
            line = proc.stdout.readline()
            if line.startswith("live view: "):
                return proc, line.split(": ", 1)[1].strip()
            if not line and proc.poll() is not None:
                break
    proc.kill()
    raise AssertionError(f"emccd-acq live printed no address: {proc.stderr.read()}")


def make_driver(chromium, chromedriver, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--window-size={SCREEN[0]},{SCREEN[1]}",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox; users run it unprivileged.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(executable_path=chromedriver), options=options)


class Page:
    def __init__(self, driver):
        self.driver = driver

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def viewport(self, size):
        """The page's own area is exactly this size, whatever the window's frame takes."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": size[0], "height": size[1], "deviceScaleFactor": 1, "mobile": False})
        self.wait(f"a {size[0]} x {size[1]} page",
                  lambda: self.js("return [innerWidth, innerHeight]") == list(size))

    def el(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def wait(self, what, condition, detail=None):
        try:
            return WebDriverWait(self.driver, STEP_TIMEOUT, poll_frequency=0.05).until(
                lambda d: condition())
        except TimeoutException:
            raise AssertionError(f"timed out waiting for {what}; banner: "
                                 f"{self.text('banner')!r}"
                                 + (f"; {detail()!r}" if detail else "")) from None

    def state(self):
        return self.js("return view.state")

    def frame(self):
        """Sequence, width, height of the frame on the canvas, and a checksum of its pixels."""
        return self.js(
            "let s = 0; const p = view.pixels || [];"
            "for (let i = 0; i < p.length; i += 7) s = (s * 31 + p[i]) % 1000000007;"
            "return [view.sequence, view.width, view.height, s];")

    def fresh_frames(self, count=2):
        seen = self.frame()[0]
        return self.wait(f"{count} fresh frames",
                         lambda: (f := self.frame())[0] >= seen + count and f)

    def type_into(self, element_id, text):
        # Select and overtype: clear() would leave the field, and the page refreshes fields
        # that are not being edited with the camera's value.
        field = self.el(element_id)
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text + Keys.ENTER)

    def set_param(self, name, text):
        self.type_into(f"param-{name}", text)

    def message(self, name):
        return self.text(f"message-{name}")

    def tool(self, name):
        self.driver.find_element(By.CSS_SELECTOR, f"#tools button[data-tool={name}]").click()

    def drag(self, start, end):
        """Drags across the drawn frame between two fractions of its size."""
        canvas = self.el("frame")
        r = self.js("return imageRect();")
        box = self.js("const b = arguments[0].getBoundingClientRect();"
                      "return [b.left, b.top, b.width, b.height];", canvas)

        def offset(fx, fy):  # from the element's centre, as ActionChains counts
            return (int(r["left"] + fx * r["width"] - box[0] - box[2] / 2),
                    int(r["top"] + fy * r["height"] - box[1] - box[3] / 2))

        ActionChains(self.driver) \
            .move_to_element_with_offset(canvas, *offset(*start)) \
            .click_and_hold() \
            .move_to_element_with_offset(canvas, *offset(*end)) \
            .release().perform()

    def visible_without_scrolling(self, element_id):
        """The element's box lies inside the window and the page itself does not scroll."""
        return self.js(
            "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
            "return r.width > 0 && r.height > 0 && r.top >= 0 && r.left >= 0 &&"
            " r.bottom <= innerHeight && r.right <= innerWidth &&"
            " document.scrollingElement.scrollTop === 0;", element_id)


def check_state_line(page):
    page.wait("the first frame", lambda: page.frame()[0] >= 1)
    first = page.frame()
    later = page.wait("frames that change",
                      lambda: (f := page.frame())[0] >= first[0] + 3 and f[3] != first[3] and f)
    assert later[1:3] == [512, 512], later
    page.wait("streaming in the state line", lambda: page.text("activity") == "streaming")
    assert "on" in page.el("mode-stream").get_attribute("class")
    page.wait("the camera's rate against its maximum",
              lambda: float(page.text("camera-fps")) > 0 and float(page.text("max-fps")) > 0)
    page.wait("delivered frames", lambda: int(page.text("count-delivered")) > 3)
    assert page.text("count-lost") == "0", page.text("count-lost")
    page.wait("the temperature", lambda: page.text("state-temperature").lstrip("-").isdigit())


def check_grouped_settings(page):
    groups = page.js("return [...document.querySelectorAll('#groups > details:not([hidden])"
                     " > summary')].map(s => s.textContent)")
    assert groups[:6] == ["Acquisition", "Gain", "Readout", "Trigger and shutter", "Cooling",
                          "Region"], groups
    rows = page.js("return Object.fromEntries([...document.querySelectorAll('tr[data-param]')]"
                   ".map(r => [r.dataset.param, [r.closest('details').dataset.group,"
                   " (r.querySelector('.unit') || {}).textContent,"
                   " (r.querySelector('.readback') || {}).textContent]]))")
    assert rows["exposure"][0] == "Acquisition" and rows["em_gain"][0] == "Gain", rows
    # Shortest numbers with their units, ranges where the plug-in checks one.
    assert page.el("param-exposure").get_attribute("value") == "0.02"
    assert rows["exposure"][1] == "s", rows["exposure"]
    assert rows["kinetic_cycle"][1] == "s" and len(rows["kinetic_cycle"][2]) <= 12, rows
    assert rows["target_temperature"][1] == "°C", rows["target_temperature"]
    assert "0 to 255" in page.text("range-em_gain"), page.text("range-em_gain")
    gains = [o.text for o in Select(page.el("param-preamp_gain")).options]
    assert gains == ["1", "2.4", "4.9"], gains
    # Write-only actions are buttons in their group.
    assert page.el("param-do_force_trigger").tag_name == "button"
    assert rows["do_force_trigger"][0] == "Trigger and shutter", rows["do_force_trigger"]

    page.set_param("exposure", "0.05")
    page.wait("exposure read back", lambda: "reads back 0.05 s" in page.message("exposure"))
    page.set_param("em_gain", "100000")
    page.wait("the refusal at its field", lambda: "status 5326" in page.message("em_gain"))
    page.set_param("exposure", "0.03")
    page.wait("the next change's result", lambda: "reads back 0.03 s" in page.message("exposure"))
    # Only the last change's result is shown.
    assert page.message("em_gain") == "", page.message("em_gain")


def check_prompt_change(page):
    page.set_param("exposure", LONG_EXPOSURE)
    page.wait("the long exposure read back", lambda: "reads back 5 s" in page.message("exposure"))
    page.wait("the exposure bar with the time left",
              lambda: page.el("exposure-box").is_displayed() and
              "left" in page.text("exposure-text"))
    page.wait("an exposure well under way",
              lambda: page.js("return view.exposure &&"
                              " performance.now() - view.exposureBase > 800"))
    before = page.state()
    # The time from the key press to the read-back on the page, measured by the page's clock.
    page.js("""
        window.changeTimes = {};
        const field = document.getElementById('param-exposure');
        field.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') window.changeTimes.sent = performance.now(); }, true);
        new MutationObserver(() => {
          if (document.getElementById('message-exposure').textContent.includes('reads back 0.02'))
            window.changeTimes.shown = window.changeTimes.shown || performance.now();
        }).observe(document.getElementById('groups'), {subtree: true, childList: true,
                                                       characterData: true});""")
    page.set_param("exposure", "0.02")
    times = page.wait("the change read back",
                      lambda: (t := page.js("return window.changeTimes")).get("shown") and t)
    took = times["shown"] - times["sent"]
    assert took <= PROMPT_CHANGE_MS, f"a change during a 5 s exposure took {took:.0f} ms"
    page.fresh_frames(3)
    after = page.state()
    assert after["failed"] == before["failed"], (before["failed"], after["failed"])
    assert after["cut_short"] > before["cut_short"], after
    assert not page.el("banner").is_displayed(), page.text("banner")
    print(f"change during a {LONG_EXPOSURE} s exposure read back after {took:.0f} ms")


def check_refused_binning(page):
    Select(page.el("binning")).select_by_visible_text("2")
    page.wait("binned frames", lambda: page.frame()[1:3] == [256, 256])
    page.set_param("horizontal_binning", "1000")
    page.wait("the refusal with the old geometry",
              lambda: "in force again" in page.message("horizontal_binning"),
              lambda: page.message("horizontal_binning"))
    fresh = page.fresh_frames(2)
    assert fresh[1:3] == [256, 256], fresh
    assert page.el("param-horizontal_binning").get_attribute("value") == "2"
    assert Select(page.el("binning")).first_selected_option.text == "2"


def check_region_drawing(page):
    page.tool("region")
    page.drag((0.25, 0.25), (0.75, 0.625))
    region = page.wait("frames of the drawn region",
                       lambda: (f := page.frame())[1] < 256 and f[2] < 256 and f)
    assert 120 <= region[1] <= 136 and 88 <= region[2] <= 104, region
    assert "binning 2 × 2" in page.text("region-text"), page.text("region-text")
    Select(page.el("binning")).select_by_visible_text("1")
    page.wait("binning 1", lambda: page.state()["geometry"]["horizontal_binning"] == 1)
    page.el("full-sensor").click()
    page.wait("full frames", lambda: page.frame()[1:3] == [512, 512])


def check_measurements(page):
    page.tool("line")
    page.drag((0.1, 0.5), (0.6, 0.5))
    samples = page.wait("a line profile",
                        lambda: int(page.el("profile").get_attribute("data-samples") or 0))
    assert 240 <= samples <= 270, samples
    page.tool("box")
    page.drag((0.2, 0.2), (0.4, 0.3))
    page.wait("box statistics", lambda: page.el("box-stats").get_attribute("data-n"))
    # The page's figures for the box, against the same pixels counted here.
    got, want = page.js("""
        const s = document.getElementById('box-stats').dataset;
        const b = view.box;
        const x0 = Math.floor(Math.min(b.x0, b.x1)), x1 = Math.ceil(Math.max(b.x0, b.x1));
        const y0 = Math.floor(Math.min(b.y0, b.y1)), y1 = Math.ceil(Math.max(b.y0, b.y1));
        let n = 0, sum = 0, min = 1e9, max = -1;
        for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) {
          const v = view.pixels[y * view.width + x]; n++; sum += v;
          min = Math.min(min, v); max = Math.max(max, v); }
        showMeasurements();
        return [[+s.n, +s.mean, +s.min, +s.max, +s.std],
                [n, sum / n, min, max, (x1 - x0) * (y1 - y0)]];""")
    assert got[0] == want[0] == want[4] and abs(got[1] - want[1]) < 1e-6, (got, want)
    assert got[2:4] == want[2:4] and got[4] >= 0, (got, want)
    assert "mean" in page.text("box-stats")

    page.el("zoom-in").click()
    page.el("zoom-in").click()
    zoomed = page.js("return [view.fit, view.zoom]")
    assert zoomed[0] is False and "%" in page.text("zoom-text"), zoomed
    page.tool("pan")
    pan = page.js("return [view.panX, view.panY]")
    page.drag((0.5, 0.5), (0.4, 0.45))
    moved = page.js("return [view.panX, view.panY]")
    assert moved[0] < pan[0] - 10 and moved[1] < pan[1] - 5, (pan, moved)
    page.el("zoom-fit").click()
    assert page.js("return view.fit") is True
    page.tool("box")

    # The log scale lifts the dark part of the range: a pixel a tenth of the way up is brighter.
    grey = ("const v = view.black + Math.round((view.white - view.black) / 10);"
            "return lookupTable(2 ** view.bits, view.black, view.white, arguments[0])[v] & 255;")
    linear, log = page.js(grey, False), page.js(grey, True)
    assert log > linear + 50, (linear, log)
    page.el("log-display").click()
    page.wait("the log display", lambda: page.js("return view.lutKey.endsWith('/true')"))
    page.el("log-display").click()

    page.wait("the temperature history",
              lambda: int(page.el("temperature-plot").get_attribute("data-samples") or 0) >= 3)
    assert page.el("temperature-plot").get_attribute("data-target") == "-30"


def check_mode_switch(page):
    page.el("mode-single").click()
    page.wait("single scans", lambda: page.text("activity") == "single scans")
    assert page.state()["values"]["acquisition_mode"] == "single_scan"
    page.fresh_frames(3)
    page.el("mode-stream").click()
    page.wait("streaming again", lambda: page.text("activity") == "streaming")
    page.fresh_frames(3)
    # The frame period sets the stream's rate; 0 is the camera's fastest.
    page.set_param("frame_period", "0.1")
    page.wait("the frame period read back",
              lambda: "reads back 0.1 s" in page.message("frame_period"),
              lambda: page.message("frame_period"))
    page.wait("the camera's maximum at 10 fps", lambda: page.text("max-fps") == "10.0")
    page.fresh_frames(3)
    page.set_param("frame_period", "0")
    page.wait("the fastest cycle again", lambda: float(page.text("max-fps")) > 20)


def stream_for_a_while(page, since):
    def streamed():  # the whole stretch without a failed grab
        s = page.state()
        assert s["error"] is None and s["mode"] == "stream", s["error"]
        return time.monotonic() >= since + STREAM_SECONDS

    WebDriverWait(page.driver, STREAM_SECONDS + STEP_TIMEOUT, poll_frequency=0.5).until(
        lambda d: streamed())


def check_counts_after_streaming(page):
    page.el("live-toggle").click()
    page.wait("the pause", lambda: page.text("activity") == "paused")
    v = page.state()["values"]
    total = v["frames_delivered"] + v["frames_skipped"] + v["frames_lost"]
    page.el("live-toggle").click()
    page.wait("streaming after the pause", lambda: page.text("activity") == "streaming")
    assert v["frames_delivered"] > 0, v
    assert v["frames_acquired"] == total, (
        f"after {STREAM_SECONDS} s of streaming the camera took {v['frames_acquired']} frames "
        f"but {total} are delivered, skipped or lost: {v}")


def check_recording(page, driver, url, out):
    page.el("record-count").clear()
    page.el("record-count").send_keys("100000")
    Select(page.el("record-format")).select_by_value("tiff-stack")
    page.el("record-button").click()
    page.wait("the recording banner",
              lambda: page.el("record-banner").is_displayed() and
              "fps" in page.text("record-banner-text") and
              "left" in page.text("record-banner-text"))
    assert not page.el("record-button").is_enabled()

    # A second tab is told what runs, and a setting there is refused, saying why.
    first_tab = driver.current_window_handle
    driver.switch_to.new_window("tab")
    driver.get(url)
    page.wait("the recording in the second tab",
              lambda: "Recording record_" in page.text("record-banner-text"))
    page.wait("the lock note", lambda: page.el("lock-note").is_displayed())
    page.wait("the settings", lambda: page.el("param-exposure").get_attribute("value") == "0.02")
    page.set_param("exposure", "0.05")
    page.wait("the refused setting",
              lambda: "recording is running" in page.message("exposure"),
              lambda: page.message("exposure"))
    page.el("mode-single").click()
    page.wait("the refused mode switch",
              lambda: "recording is running" in page.message("acquisition_mode"))
    driver.close()
    driver.switch_to.window(first_tab)

    page.wait("frames recorded", lambda: page.state()["recording"]["done"] >= 10)
    page.el("record-stop").click()
    page.wait("the stopped recording",
              lambda: "stopped, files complete" in page.text("record-text"))
    r = page.state()["recording"]
    assert r["running"] is False and r["stopped"] is True and "error" not in r, r
    assert page.state()["values"]["exposure"] == 0.019999999552965164
    files = page.state()["files"]
    stack = files[-1]
    assert os.path.dirname(stack).startswith(out) and stack.endswith("frames.tif"), files
    assert not os.path.exists(stack + ".part")
    with tifffile.TiffFile(stack) as tif:
        pages = [p.asarray() for p in tif.pages]
    assert len(pages) == r["done"], (len(pages), r["done"])
    assert all(p.shape == (512, 512) and p.dtype.name == "uint16" for p in pages)
    assert not page.el("lock-note").is_displayed()

    page.el("record-count").clear()
    page.el("record-count").send_keys("5")
    Select(page.el("record-format")).select_by_value("tiff")
    page.el("record-button").click()
    page.wait("5 files listed",
              lambda: page.state()["recording"]["running"] is False and
              len(page.state()["files"]) == len(files) + 5)
    written = page.state()["files"][-5:]
    missing = [f for f in written if not os.path.isfile(f)]
    assert not missing, f"listed but not written: {missing}"


def type_number(page, element_id, text):
    field = page.el(element_id)
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text)


def check_crop(page):
    """Crop mode from the region group: the camera's measured rate and its cycle follow it."""
    # The rate shown is the camera's, beside its cycle; the page's own drawing is another.
    rate = " ".join(page.text("rate-item").split())
    assert rate.startswith("acquired ") and " fps · cycle " in rate, rate
    assert "not the camera's" in page.el("display-item").get_attribute("title")
    # A short exposure, so that the readout sets the cycle.
    page.set_param("exposure", "0.001")
    page.wait("the short exposure", lambda: "reads back 0.001 s" in page.message("exposure"))
    before = page.wait("the camera's rate without crop", lambda: (s := page.state()) and
                       not s["crop"] and s["rate"]["seconds"] > 1 and s["camera_fps"] > 0 and s)
    cycle_before = page.text("kinetic-cycle")
    most_before = float(page.text("max-fps"))

    type_number(page, "crop-width", "128")
    type_number(page, "crop-height", "128")
    Select(page.el("crop-binning")).select_by_visible_text("1")
    page.el("crop-mode").click()
    page.wait("crop mode on", lambda: "crop mode on: 128 × 128" in page.text("crop-result"),
              lambda: page.text("crop-result"))
    assert "frame transfer on" in page.text("crop-result"), page.text("crop-result")
    page.wait("crop frames", lambda: page.frame()[1:3] == [128, 128])
    page.wait("the crop in the state line", lambda: page.el("crop-state").is_displayed() and
              page.text("crop-size") == "128 × 128")
    assert page.el("crop-mode").is_selected()
    assert "frame transfer on" in page.text("crop-text"), page.text("crop-text")
    page.wait("frame transfer on in the panel",
              lambda: page.el("param-frame_transfer").get_attribute("value") == "on")
    page.wait("the crop's shorter cycle", lambda: page.text("kinetic-cycle") != cycle_before and
              float(page.text("max-fps")) > 2 * most_before)
    after = page.wait("the camera's rate with the crop", lambda: (s := page.state()) and
                      s["crop"] and s["rate"]["seconds"] > 1 and
                      float(page.text("camera-fps")) > 2 * before["camera_fps"] and s)
    print(f"crop mode: camera {before['camera_fps']:.1f} -> {after['camera_fps']:.1f} fps, "
          f"cycle {cycle_before} -> {page.text('kinetic-cycle')}")

    page.el("crop-mode").click()
    page.wait("crop mode off", lambda: "crop mode off" in page.text("crop-result"),
              lambda: page.text("crop-result"))
    page.wait("no crop in the state line", lambda: not page.el("crop-state").is_displayed())
    assert not page.el("crop-mode").is_selected()
    page.el("full-sensor").click()
    page.wait("full frames", lambda: page.frame()[1:3] == [512, 512])
    assert page.state()["failed"] == 0, page.state()["error"]


def check_no_crop(page, tool, work):
    """A camera without crop mode refuses it at the control, saying so; its view goes on."""
    proc, url = start_tool(tool, os.path.join(work, "no-crop"), work, NO_CROP_SETTINGS,
                           NO_CROP_CAMERA)
    driver = page.driver
    first_tab = driver.current_window_handle
    try:
        driver.switch_to.new_window("tab")
        driver.get(url)
        page.wait("the binned frames", lambda: page.frame()[1:3] == [256, 256])
        page.wait("the crop controls", lambda: page.el("crop-mode").is_displayed())
        page.el("crop-mode").click()
        page.wait("the refusal", lambda: "has no crop mode" in page.text("crop-result"),
                  lambda: page.text("crop-result"))
        assert "status 5331" in page.text("crop-result"), page.text("crop-result")
        page.wait("crop mode off again", lambda: not page.el("crop-mode").is_selected() and
                  page.state()["values"]["crop_mode"] == "off")
        assert not page.el("crop-state").is_displayed()
        fresh = page.fresh_frames(2)
        assert fresh[1:3] == [256, 256], fresh
        assert not page.el("banner").is_displayed(), page.text("banner")
        driver.close()
        driver.switch_to.window(first_tab)
    finally:
        proc.send_signal(signal.SIGTERM)
        stdout, stderr = proc.communicate(timeout=20)
    assert proc.returncode == 0, f"exit {proc.returncode}: {stderr}"


def check_small_screen(page, url, screenshot):
    """A fresh page at 1280 x 720 shows the frame, the state line and the first group."""
    driver = page.driver
    first_tab = driver.current_window_handle
    driver.switch_to.new_window("tab")
    page.viewport(SMALL_SCREEN)
    driver.get(url)
    page.wait("the first group", lambda: page.js(
        "return document.querySelectorAll('#groups tr[data-param]').length > 0"))
    page.fresh_frames(2)
    for element_id in ("frame", "state-line", "activity", "camera-fps", "count-lost"):
        assert page.visible_without_scrolling(element_id), element_id
    first_group = page.js("return document.querySelector('#groups > details').dataset.group")
    assert first_group == "Acquisition", first_group
    assert page.js("const d = document.querySelector('#groups > details');"
                   "const r = d.getBoundingClientRect();"
                   "return d.open && r.top >= 0 && r.bottom <= innerHeight"), page.js(
        "return document.querySelector('#groups > details').getBoundingClientRect()")
    assert page.js("return document.getElementById('frame').clientHeight") >= 300
    driver.save_screenshot(screenshot)
    driver.close()
    driver.switch_to.window(first_tab)


def run(args):
    chromium = find_program("EMCCD_CHROMIUM", ["chromium", "chromium-browser", "google-chrome"])
    chromedriver = find_program("EMCCD_CHROMEDRIVER", ["chromedriver"])
    if not chromium:
        skip("no Chromium: install Debian's chromium or set EMCCD_CHROMIUM")
    if not chromedriver:
        skip("no ChromeDriver: install Debian's chromium-driver or set EMCCD_CHROMEDRIVER")

    work = tempfile.mkdtemp(prefix="emccd-live-")
    out = os.path.join(work, "out")
    proc, url = start_tool(os.path.abspath(args.tool), out, work)
    driver = None
    stopped = False
    try:
        try:
            driver = make_driver(chromium, chromedriver, os.path.join(work, "profile"))
        except WebDriverException as e:
            skip(f"Chromium cannot run here: {e.msg.splitlines()[0] if e.msg else e}")
        page = Page(driver)
        page.viewport(SCREEN)
        driver.get(url)

        check_state_line(page)
        check_grouped_settings(page)
        check_prompt_change(page)
        check_refused_binning(page)
        check_region_drawing(page)
        streaming_since = time.monotonic()
        check_measurements(page)
        check_small_screen(page, url, args.screenshot.replace(".png", "-1280.png"))
        stream_for_a_while(page, streaming_since)
        # The README's picture: the whole sensor streaming, a line and a box measured.
        page.tool("line")
        page.drag((0.15, 0.8), (0.85, 0.8))
        page.tool("box")
        page.drag((0.55, 0.15), (0.8, 0.35))
        page.js("document.getElementById('panel').scrollTop = 0")
        page.fresh_frames(3)
        driver.save_screenshot(args.screenshot)
        print(f"screenshot: {args.screenshot}")
        check_counts_after_streaming(page)
        check_mode_switch(page)
        check_recording(page, driver, url, out)
        check_crop(page)
        check_no_crop(page, os.path.abspath(args.tool), work)

        # Once the tool has gone, a change says so at its field.
        proc.send_signal(signal.SIGTERM)
        stdout, stderr = proc.communicate(timeout=20)
        stopped = True
        page.set_param("exposure", "0.04")
        page.wait("the error at the field",
                  lambda: "is it still running" in page.message("exposure"))
    finally:
        if driver:
            driver.quit()
        if not stopped:
            proc.send_signal(signal.SIGTERM)
            try:
                stdout, stderr = proc.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                raise AssertionError("emccd-acq live did not stop on SIGTERM") from None
    assert proc.returncode == 0, f"exit {proc.returncode}: {stderr}"
    assert "live view stopped" in stdout, stdout
    port = int(url.rstrip("/").rsplit(":", 1)[1])
    with socket.socket() as s:  # nothing listens there any more
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            raise AssertionError(f"port {port} still accepts connections after the stop")
        except ConnectionRefusedError:
            pass
    shutil.rmtree(work, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True, help="the emccd-acq executable")
    parser.add_argument("--screenshot", required=True,
                        help="where the page's PNG goes (a -1280.png beside it at 1280 x 720)")
    run(parser.parse_args())
