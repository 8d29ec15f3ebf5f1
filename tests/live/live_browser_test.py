"""End-to-end test of emccd-acq live in headless Chromium: the page against the simulated camera.

Frames must change, exposure and binning set through the panel must read back, a region drawn
on the image must change the frame size, a recording of 5 frames must leave its files, and a
screenshot of the page is saved. Exits 77 (skipped) with the reason where Chromium cannot run.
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


def start_tool(tool, out, workdir):
    proc = subprocess.Popen(
        [tool, "live", "--port", "0", "--out", out, "--set", "exposure=0.02",
         "--set", "em_gain=150"],
        cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
                 "--disable-sync", "--window-size=1500,1150", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox; users run it unprivileged.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(executable_path=chromedriver), options=options)


class Page:
    def __init__(self, driver):
        self.driver = driver

    def el(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def wait(self, what, condition, detail=None):
        try:
            return WebDriverWait(self.driver, STEP_TIMEOUT, poll_frequency=0.1).until(
                lambda d: condition())
        except TimeoutException:
            raise AssertionError(f"timed out waiting for {what}; banner: "
                                 f"{self.el('banner').text!r}"
                                 + (f"; {detail()!r}" if detail else "")) from None

    def frame(self):
        """Sequence, width, height of the frame on the canvas, and a checksum of its pixels."""
        return self.driver.execute_script(
            "let s = 0; const p = view.pixels || [];"
            "for (let i = 0; i < p.length; i += 7) s = (s * 31 + p[i]) % 1000000007;"
            "return [view.sequence, view.width, view.height, s];")

    def set_param(self, name, text):
        # Select and overtype: clear() would leave the field, and the page refreshes fields
        # that are not being edited with the camera's value.
        field = self.el(f"param-{name}")
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text + Keys.ENTER)

    def drag(self, canvas, start, end):
        """Drags across the drawn frame between two fractions of its size."""
        r = self.driver.execute_script("return imageRect();")
        box = self.driver.execute_script(
            "const b = arguments[0].getBoundingClientRect(); return [b.left, b.top, b.width, b.height];",
            canvas)

        def offset(fx, fy):  # from the element's centre, as ActionChains counts
            return (int(r["left"] + fx * r["width"] - box[0] - box[2] / 2),
                    int(r["top"] + fy * r["height"] - box[1] - box[3] / 2))

        ActionChains(self.driver) \
            .move_to_element_with_offset(canvas, *offset(*start)) \
            .click_and_hold() \
            .move_to_element_with_offset(canvas, *offset(*end)) \
            .release().perform()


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
    try:
        try:
            driver = make_driver(chromium, chromedriver, os.path.join(work, "profile"))
        except WebDriverException as e:
            skip(f"Chromium cannot run here: {e.msg.splitlines()[0] if e.msg else e}")
        page = Page(driver)
        driver.get(url)

        first = page.wait("the first frame", lambda: page.frame()[0] >= 1 and page.frame())
        later = page.wait("frames that change",
                          lambda: (f := page.frame())[0] >= first[0] + 3 and f[3] != first[3]
                          and f)
        assert later[1:3] == [512, 512], later
        page.wait("the frame counters", lambda: int(page.el("shown").text) >= 3
                  and int(page.el("grabbed").text) >= 3)

        page.set_param("exposure", "0.05")
        page.wait("exposure read back",
                  lambda: page.el("readback-exposure").text.startswith("0.05"),
                  lambda: page.driver.execute_script(
                      "return document.querySelector('tr[data-param=exposure]').innerText;"))

        Select(page.el("binning")).select_by_visible_text("2")
        page.wait("binning read back", lambda: page.el("readback-binning").text == "2")
        page.wait("binned frames", lambda: page.frame()[1:3] == [256, 256])

        # A second tab sees the same camera.
        first_tab = driver.current_window_handle
        driver.switch_to.new_window("tab")
        driver.get(url)
        page.wait("the second tab's exposure",
                  lambda: page.el("readback-exposure").text.startswith("0.05"))
        page.wait("the second tab's frames", lambda: page.frame()[1:3] == [256, 256])
        driver.close()
        driver.switch_to.window(first_tab)

        page.drag(page.el("frame"), (0.25, 0.25), (0.75, 0.625))
        region = page.wait("frames of the drawn region",
                           lambda: (f := page.frame())[1] < 256 and f[2] < 256 and f)
        assert 120 <= region[1] <= 136 and 88 <= region[2] <= 104, region
        assert "binning 2 × 2" in page.el("region-text").text, page.el("region-text").text

        page.el("record-count").clear()
        page.el("record-count").send_keys("5")
        Select(page.el("record-format")).select_by_value("tiff")
        page.el("record-button").click()
        # Read in one go: the page rebuilds the list while the recording goes on.
        files = page.wait("5 files listed", lambda: (items := driver.execute_script(
            "return [...document.querySelectorAll('#files li')].map(li => li.textContent);"))
            and len(items) == 5 and items)
        missing = [f for f in files if not os.path.isfile(f)]
        assert not missing, f"listed but not written: {missing}"
        assert all(os.path.dirname(f).startswith(out) for f in files), files

        # The screenshot shows the whole sensor again, the recording still listed.
        Select(page.el("binning")).select_by_visible_text("1")
        page.wait("binning 1", lambda: page.el("readback-binning").text == "1")
        page.el("full-sensor").click()
        page.wait("full frames", lambda: page.frame()[1:3] == [512, 512])
        page.wait("fresh frames", lambda: page.frame()[0] >= region[0] + 5)
        driver.save_screenshot(args.screenshot)
        print(f"screenshot: {args.screenshot}")
    finally:
        if driver:
            driver.quit()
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
    parser.add_argument("--screenshot", required=True, help="where the page's PNG goes")
    run(parser.parse_args())
