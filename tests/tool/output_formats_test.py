"""emccd-acq's frame files read back with the readers their users open them with: tifffile for
TIFF and OME-TIFF, fitsverify and astropy for FITS; the tool run on the simulated camera.

Usage: output_formats_test.py TOOL [full-disk]
Run with Debian's /usr/bin/python3 (python3-tifffile, python3-astropy, fitsverify).
"""
import glob
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import numpy as np
import tifffile
from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pattern import pattern  # noqa: E402

TOOL = None
OME = "{http://www.openmicroscopy.org/Schemas/OME/2016-06}"
SKIP = 77  # CTest's skip code for the full-disk run
RUN_LIMIT_S = 120


def run_tool(directory, *args, check=True, scale="0", camera="emccd512"):
    command = [TOOL, "--time-scale", scale, "--camera", camera, "grab", "--pattern",
               "--no-preview", *args]
    env = {k: v for k, v in os.environ.items() if not k.startswith("ATMCD_SIM_")}
    result = subprocess.run(command, cwd=directory, env=env, capture_output=True, text=True,
                            timeout=RUN_LIMIT_S)
    if check and result.returncode != 0:
        raise AssertionError(f"{command} exited {result.returncode}\n{result.stdout}{result.stderr}")
    return result


class Formats(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="emccd-formats-")

    def out(self, *parts):
        return os.path.join(self.dir, "emccd-out", *parts)

    def test_plain_tiff_frames_are_one_strip_with_their_json(self):
        run_tool(self.dir, "-n", "3", "--set", "binning=2")
        for i in range(3):
            with tifffile.TiffFile(self.out(f"frame_{i:06d}.tif")) as t:
                page = t.pages[0]
                self.assertEqual(len(page.dataoffsets), 1, "one strip")
                np.testing.assert_array_equal(page.asarray(), pattern(i, 256, 256, hbin=2, vbin=2))
                d = json.loads(page.description)
                self.assertEqual(d["frame"], i)
                self.assertEqual(d["params"]["horizontal_binning"], 2)
                self.assertEqual(d["status"], 1)
                self.assertLessEqual(d["run_s"], d["run_s_end"])
        self.assertEqual(glob.glob(self.out("*.part")), [])

    def test_plain_tiff_stack_numbers_its_pages(self):
        run_tool(self.dir, "-n", "4", "--tiff", "stack")
        with tifffile.TiffFile(self.out("frames.tif")) as t:
            self.assertEqual(len(t.pages), 4)
            numbers = [tuple(p.tags["PageNumber"].value) for p in t.pages]
            self.assertEqual(numbers, [(i, 4) for i in range(4)])
            data = t.asarray()
            for i in range(4):
                np.testing.assert_array_equal(data[i], pattern(i, 512, 512))

    def ome(self, path):
        with tifffile.TiffFile(path) as t:
            self.assertTrue(t.is_ome)
            return t.ome_metadata, t.asarray(), len(t.pages), t.is_bigtiff

    def test_ome_tiff_carries_planes_detector_and_settings(self):
        # On a running clock, so that the camera's times of the frames differ.
        run_tool(self.dir, "-n", "5", "--format", "ome-tiff", "--resolution", "2",
                 "--set", "exposure=0.02", "--set", "em_gain=50", "--pixel-size", "16",
                 "--image-width", "100", "--image-height", "60", "--start-column", "10",
                 "--start-row", "20", scale="10")
        xml, data, pages, _ = self.ome(self.out("frames.ome.tif"))
        self.assertEqual(pages, 5)
        self.assertEqual(data.shape, (5, 60, 100))
        for i in range(5):
            np.testing.assert_array_equal(data[i], pattern(i, 100, 60, 10, 20, 2, 2))
        root = ET.fromstring(xml)
        self.assertEqual(root.tag, OME + "OME")
        check_ome_structure(self, root)
        pixels = root.find(f"{OME}Image/{OME}Pixels")
        for key, want in {"Type": "uint16", "DimensionOrder": "XYCZT", "SizeX": "100",
                          "SizeY": "60", "SizeZ": "1", "SizeC": "1", "SizeT": "5",
                          "PhysicalSizeX": "32", "PhysicalSizeY": "32"}.items():
            self.assertEqual(pixels.get(key), want, key)
        planes = pixels.findall(f"{OME}Plane")
        self.assertEqual([int(p.get("TheT")) for p in planes], list(range(5)))
        deltas = [float(p.get("DeltaT")) for p in planes]
        self.assertEqual(deltas, sorted(deltas))
        self.assertEqual(len(set(deltas)), 5, "DeltaT increases")
        self.assertEqual(deltas[0], 0, "on the camera's clock, from the first exposure")
        self.assertTrue(all(p.get("ExposureTime") == "0.02" for p in planes))
        tiffdata = pixels.find(f"{OME}TiffData")
        self.assertEqual((tiffdata.get("IFD"), tiffdata.get("PlaneCount")), ("0", "5"))
        detector = root.find(f"{OME}Instrument/{OME}Detector")
        self.assertEqual(detector.get("Type"), "EMCCD")
        settings = pixels.find(f"{OME}Channel/{OME}DetectorSettings")
        self.assertEqual(settings.get("ID"), detector.get("ID"))
        self.assertEqual(settings.get("Binning"), "2x2")
        self.assertEqual(settings.get("Gain"), "50")
        self.assertIsNotNone(settings.get("ReadOutRate"))
        values = {m.get("K"): m.text for m in root.iter(OME + "M")}
        self.assertIn("sensor_temperature_c", values)
        self.assertIn(values["temperature_status"], COOLING_STATES)
        self.assertNotIn("target_temperature_c", values, "no target was set")
        self.assertEqual(values["target_temperature"], "not set (camera default)")
        self.assertEqual(values["delta_t_clock"], "camera")
        host = [float(t) for t in values["host_delta_t_s"].split()]
        self.assertEqual(len(host), 5)
        self.assertEqual(host, sorted(host), "the host's times beside the camera's")
        self.assertEqual((values["sensor_pixel_width_um"], values["pixel_size_from"]),
                         ("16", "--pixel-size"))

    def test_ome_tiff_names_the_camera_and_sizes_pixels_through_the_optics(self):
        # The physical size is a pixel's in the sample: without a magnification there is none.
        for camera, args, model, kind, physical, sensor, clock in (
                ("emccd512", [], "SIM-EM512", "EMCCD", None, "16", "camera"),
                ("emccd512", ["--magnification", "100"], "SIM-EM512", "EMCCD", "0.16", "16",
                 "camera"),
                ("ccd2048", ["--set", "binning=2"], "SIM-CCD2048", "CCD", None, "13.5", "host")):
            with self.subTest(camera=camera, args=args):
                out = os.path.join(self.dir, camera + "".join(args))
                run_tool(self.dir, "-n", "2", "--format", "ome-tiff", "-o", out, *args,
                         camera=camera)
                xml, _, _, _ = self.ome(os.path.join(out, "frames.ome.tif"))
                root = ET.fromstring(xml)
                check_ome_structure(self, root)
                pixels = root.find(f"{OME}Image/{OME}Pixels")
                self.assertEqual(pixels.get("PhysicalSizeX"), physical)
                self.assertEqual(pixels.get("PhysicalSizeY"), physical)
                detector = root.find(f"{OME}Instrument/{OME}Detector")
                self.assertEqual((detector.get("Model"), detector.get("Type")), (model, kind))
                self.assertRegex(detector.get("SerialNumber"), r"^\d+$")
                values = {m.get("K"): m.text for m in root.iter(OME + "M")}
                self.assertEqual(values["sensor_pixel_width_um"], sensor)
                self.assertEqual(values["pixel_size_from"], "camera")
                self.assertGreater(float(values["readout_time_s"]), 0)
                # A camera without its own frame times refuses them: the host's clock then.
                self.assertEqual(values["delta_t_clock"], clock)

    def fits_ok(self, path):
        result = subprocess.run(["fitsverify", "-q", path], capture_output=True, text=True,
                                timeout=RUN_LIMIT_S)
        self.assertTrue(result.stdout.startswith("verification OK"), result.stdout + result.stderr)

    def test_fits_cube_with_keywords_and_frame_times(self):
        run_tool(self.dir, "-n", "4", "--format", "fits", "--resolution", "2",
                 "--set", "exposure=0.05", "--set", "em_gain=30",
                 "--set", "target_temperature=-50", "--pixel-size", "8",
                 "--image-width", "64", "--image-height", "32", "--start-column", "8",
                 "--start-row", "4")
        path = self.out("frames.fits")
        self.fits_ok(path)
        with fits.open(path) as hdus:
            h = hdus[0].header
            self.assertEqual((h["BITPIX"], h["BZERO"], h["NAXIS"], h["NAXIS3"]), (16, 32768, 3, 4))
            self.assertEqual(h["EXPTIME"], 0.05)
            self.assertRegex(h["DATE-OBS"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$")
            self.assertEqual(h["SET-TEMP"], -50)
            self.assertIn("CCD-TEMP", h)
            self.assertEqual((h["XBINNING"], h["YBINNING"]), (2, 2))
            self.assertEqual((h["XORGSUBF"], h["YORGSUBF"]), (4, 2))
            self.assertEqual((h["XPIXSZ"], h["YPIXSZ"]), (16, 16), "--pixel-size 8, binned")
            self.assertEqual(h["EMGAIN"], 30)
            self.assertEqual(h["IMAGETYP"], "Light")
            self.assertIn("MHz", h["READOUTM"])
            self.assertTrue(h["CREATOR"].startswith("emccd-acq "))
            self.assertEqual(h["INSTRUME"], "SIM-EM512")
            self.assertRegex(h["CAMSER"], r"^\d+$")
            self.assertEqual(h["TIMESRC"], "camera")
            self.assertRegex(h["HOST-OBS"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$")
            self.assertRegex(h["TEMPDATE"], r"^\d{4}-\d\d-\d\dT")
            data = hdus[0].data
            self.assertEqual(data.dtype, np.uint16)
            for i in range(4):
                np.testing.assert_array_equal(data[i], pattern(i, 64, 32, 8, 4, 2, 2))
            table = hdus["FRAMES"].data
            self.assertEqual(list(table["FRAME"]), [0, 1, 2, 3])
            starts = list(table["DATE_OBS"])
            self.assertEqual(starts, sorted(starts))
            self.assertEqual(starts[0], h["DATE-OBS"])
            self.assertEqual(table["TSTART"][0], 0, "from DATE-OBS")
            self.assertEqual(hdus["FRAMES"].header["TIMESRC"], "camera")
            self.assertEqual(hdus["FRAMES"].header["DATEREF"], h["DATE-OBS"])
            host = list(table["HOST_TSTART"])
            self.assertEqual(host, sorted(host))
            self.assertTrue(all(t == 0.05 for t in table["EXPTIME"]))
            self.assertNotIn("NCOMBINE", h, "one exposure a frame")

    def test_accumulated_frames_record_the_light_of_all_their_exposures(self):
        accumulate = ("--set", "acquisition_mode=accumulate", "--set", "number_accumulations=4",
                      "--set", "exposure=0.05", "--image-width", "64", "--image-height", "32")
        run_tool(self.dir, "-n", "2", "--format", "fits", *accumulate)
        with fits.open(self.out("frames.fits")) as hdus:
            h = hdus[0].header
            self.assertEqual((h["EXPTIME"], h["NCOMBINE"]), (0.2, 4))
            self.assertTrue(all(t == 0.2 for t in hdus["FRAMES"].data["EXPTIME"]))
            summed = pattern(0, 64, 32, accumulations=4)
            np.testing.assert_array_equal(hdus[0].data[0], summed)
        run_tool(self.dir, "-n", "2", "--format", "ome-tiff", "-o", "ome", *accumulate)
        xml, _, _, _ = self.ome(os.path.join(self.dir, "ome", "frames.ome.tif"))
        root = ET.fromstring(xml)
        planes = root.findall(f"{OME}Image/{OME}Pixels/{OME}Plane")
        self.assertEqual([p.get("ExposureTime") for p in planes], ["0.2", "0.2"])
        values = {m.get("K"): m.text for m in root.iter(OME + "M")}
        self.assertEqual(values["accumulations"], "4")

    def test_fits_pixel_size_and_clock_from_the_camera(self):
        for camera, pixel, clock in (("emccd512", 32, "camera"), ("ccd2048", 27, "host")):
            with self.subTest(camera=camera):
                out = os.path.join(self.dir, camera)
                run_tool(self.dir, "-n", "3", "--format", "fits", "--set", "binning=2", "-o", out,
                         camera=camera, scale="10")
                path = os.path.join(out, "frames.fits")
                self.fits_ok(path)
                with fits.open(path) as hdus:
                    h = hdus[0].header
                    self.assertEqual((h["XPIXSZ"], h["YPIXSZ"]), (pixel, pixel), "binned")
                    self.assertEqual(h["TIMESRC"], clock)
                    self.assertTrue(h["INSTRUME"].startswith("SIM-"))
                    tstart = list(hdus["FRAMES"].data["TSTART"])
                    self.assertEqual(tstart[0], 0)
                    self.assertEqual(tstart, sorted(tstart))
                    self.assertEqual(len(set(tstart)), 3, "the frames' starts differ")

    def test_fits_per_frame_dark_without_target(self):
        run_tool(self.dir, "-n", "2", "--format", "fits", "--fits-per-frame",
                 "--set", "shutter_mode=close")
        for i in range(2):
            path = self.out(f"frame_{i:06d}.fits")
            self.fits_ok(path)
            with fits.open(path) as hdus:
                h = hdus[0].header
                self.assertEqual((h["NAXIS"], h["FRAME"]), (2, i))
                self.assertEqual(h["IMAGETYP"], "Dark")
                self.assertNotIn("SET-TEMP", h)
                np.testing.assert_array_equal(hdus[0].data, pattern(i, 512, 512))

    def test_fits_edge_values_read_back(self):
        # Binned by 16 the pattern's sums pass 16 bits and clip at 65535; frame 0 starts at 0.
        for args, name, width, binning in (
                (["--format", "fits", "--set", "binning=16"], "frames.fits", 32, 16),
                (["--format", "fits", "--fits-per-frame"], "frame_000000.fits", 512, 1)):
            out = os.path.join(self.dir, name)
            run_tool(self.dir, "-n", "2", "-o", out, *args)
            path = os.path.join(out, name)
            self.fits_ok(path)
            with fits.open(path) as hdus:
                data = hdus[0].data
                first = data[0] if data.ndim == 3 else data
                expected = pattern(0, width, width, hbin=binning, vbin=binning)
                np.testing.assert_array_equal(first, expected)
                self.assertIn(65535 if binning > 1 else 0, first)

    def test_format_options_refused_where_they_do_not_apply(self):
        for args in (["--format", "jpeg"], ["--fits-per-frame"],
                     ["--format", "ome-tiff", "--tiff", "stack"], ["--pixel-size", "0"]):
            result = run_tool(self.dir, "-n", "1", *args, check=False)
            self.assertEqual(result.returncode, 2, (args, result.stderr))

    def test_write_failure_names_file_and_reason_and_keeps_complete_frames(self):
        # A file size limit (800 KiB) makes the second frame of a run's file fail without a full
        # disk. The limit's signal (SIGXFSZ, which ends a process by default) is left as the
        # shell gives it: the tool itself must not die of it.
        for args, name in ((["--tiff", "stack"], "frames.tif"),
                           (["--format", "ome-tiff"], "frames.ome.tif"),
                           (["--format", "fits"], "frames.fits")):
            out = os.path.join(self.dir, name)
            command = (f"trap - XFSZ; ulimit -f 800; exec {TOOL} --time-scale 0 grab "
                       f"--pattern --no-preview -n 5 -o {out} {' '.join(args)}")
            result = subprocess.run(["bash", "-c", command], capture_output=True, text=True,
                                    timeout=RUN_LIMIT_S)
            self.assertEqual(result.returncode, 10, result.stderr)
            self.assertIn(f"cannot write {out}/{name}: File too large", result.stderr)
            self.assertRegex(result.stdout, r"grabbed +2 of 5 frames", "the summary follows")
            self.assertIn(f"written     1 frame in {out}/{name}\n", result.stdout)
            self.assertEqual(glob.glob(os.path.join(out, "*.part")), [])
            path = os.path.join(out, name)
            if name.endswith(".fits"):
                self.fits_ok(path)
                with fits.open(path) as hdus:
                    self.assertEqual(hdus[0].header["NAXIS3"], 1)
                    self.assertEqual(list(hdus["FRAMES"].data["FRAME"]), [0])
                    np.testing.assert_array_equal(hdus[0].data[0], pattern(0, 512, 512))
                continue
            with tifffile.TiffFile(path) as t:
                self.assertEqual(len(t.pages), 1)
                np.testing.assert_array_equal(t.asarray(), pattern(0, 512, 512))
                if t.is_ome:
                    self.assertIn('SizeT="1"', t.ome_metadata)
                else:
                    self.assertEqual(tuple(t.pages[0].tags["PageNumber"].value), (0, 1))

    def test_interrupted_run_completes_its_files_with_the_frames_taken(self):
        for args, name in ((["--tiff", "stack"], "frames.tif"),
                           (["--format", "ome-tiff"], "frames.ome.tif"),
                           (["--format", "fits"], "frames.fits")):
            out = os.path.join(self.dir, name)
            process = start_slow_run(out, args)
            wait_for(lambda: os.path.exists(os.path.join(out, name + ".part")))
            time.sleep(0.3)
            process.send_signal(signal.SIGINT)
            process.communicate(timeout=RUN_LIMIT_S)
            path = os.path.join(out, name)
            self.assertTrue(os.path.exists(path), name)
            if name.endswith(".fits"):
                self.fits_ok(path)
                with fits.open(path) as hdus:
                    frames = hdus[0].header["NAXIS3"]
                    self.assertEqual(len(hdus["FRAMES"].data), frames)
            else:
                with tifffile.TiffFile(path) as t:
                    frames = len(t.pages)
                    if t.is_ome:
                        self.assertIn(f'SizeT="{frames}"', t.ome_metadata)
                    else:
                        totals = {tuple(p.tags["PageNumber"].value)[1] for p in t.pages}
                        self.assertEqual(totals, {frames})
            self.assertGreater(frames, 0)
            self.assertLess(frames, 1000)

    def test_killed_run_leaves_only_part_files_unfinished(self):
        for args, final in (([], "frame_*.tif"), (["--tiff", "stack"], "frames.tif")):
            out = os.path.join(self.dir, "killed" + str(len(args)))
            process = start_slow_run(out, args)
            wait_for(lambda: bytes_in(out) > 3 * 512 * 512 * 2)
            process.kill()
            process.communicate(timeout=RUN_LIMIT_S)
            for path in glob.glob(os.path.join(out, final)):
                with tifffile.TiffFile(path) as t:
                    self.assertEqual(t.asarray().shape[-2:], (512, 512), path)
            others = [p for p in os.listdir(out)
                      if not p.endswith(".part") and not re.fullmatch(r"frame_\d{6}\.tif", p)]
            self.assertEqual(others, [], "a killed stack stays a .part file")


def start_slow_run(out, args):
    """A long run at real time, to be stopped from outside."""
    command = [TOOL, "--time-scale", "1", "grab", "--pattern", "--no-preview", "-n", "1000",
               "--set", "exposure=0.01", "-o", out, *args]
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def bytes_in(directory):
    """Bytes in the folder's files; a .part file may be renamed between listing and reading."""
    if not os.path.isdir(directory):
        return 0
    total = 0
    for name in os.listdir(directory):
        try:
            total += os.path.getsize(os.path.join(directory, name))
        except FileNotFoundError:
            pass
    return total


def wait_for(condition, limit_s=30.0):
    deadline = time.monotonic() + limit_s
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting")
        time.sleep(0.02)


# The schema's order of the elements used, and its attribute lists where they are closed.
OME_ORDER = {
    "OME": ["Instrument", "Image", "StructuredAnnotations"],
    "Image": ["AcquisitionDate", "InstrumentRef", "Pixels", "AnnotationRef"],
    "Pixels": ["Channel", "TiffData", "Plane"],
}
DETECTOR_TYPES = {"CCD", "IntensifiedCCD", "AnalogVideo", "PMT", "Photodiode", "Spectroscopy",
                  "LifetimeImaging", "CorrelationSpectroscopy", "FTIR", "EMCCD", "APD", "CMOS",
                  "EBCCD", "Other"}
BINNINGS = {"1x1", "2x2", "4x4", "8x8", "Other"}
COOLING_STATES = {"Temperature is off", "Temperature reached but not stabilized",
                  "Temperature stabilized", "Temperature not reached",
                  "Temperature had stabilized but has drifted"}


def check_ome_structure(test, root):
    """What the OME schema requires of the parts written: element order, required attributes,
    enumerations and references that resolve."""
    for parent, order in OME_ORDER.items():
        for element in root.iter(OME + parent):
            names = [child.tag.replace(OME, "") for child in element]
            positions = [order.index(n) for n in names if n in order]
            test.assertEqual(positions, sorted(positions), f"order in {parent}: {names}")
    pixels = root.find(f"{OME}Image/{OME}Pixels")
    for key in ("ID", "DimensionOrder", "Type", "SizeX", "SizeY", "SizeZ", "SizeC", "SizeT"):
        test.assertIsNotNone(pixels.get(key), key)
    for plane in pixels.findall(f"{OME}Plane"):
        for key in ("TheZ", "TheC", "TheT"):
            test.assertIsNotNone(plane.get(key), key)
    ids = {e.get("ID") for e in root.iter() if e.get("ID")}
    for ref in ("InstrumentRef", "AnnotationRef"):
        for element in root.iter(OME + ref):
            test.assertIn(element.get("ID"), ids, ref)
    for detector in root.iter(OME + "Detector"):
        if detector.get("Type") is not None:
            test.assertIn(detector.get("Type"), DETECTOR_TYPES)
    for settings in root.iter(OME + "DetectorSettings"):
        test.assertIn(settings.get("ID"), ids)
        if settings.get("Binning") is not None:
            test.assertIn(settings.get("Binning"), BINNINGS)


def full_disk():
    """A run on a tmpfs of 2 MiB: the write error names the file and "No space left on
    device", removes the partial file, keeps the frames written and exits 10."""
    if os.geteuid() != 0:
        print("skipped: mounting a small tmpfs needs root")
        return SKIP
    mount_point = tempfile.mkdtemp(prefix="emccd-full-")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mount_point],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        print("skipped: cannot mount a tmpfs here: " + mounted.stderr.strip())
        return SKIP
    failures = []
    try:
        for args, complete in (([], r"frame_\d{6}\.tif"), (["--tiff", "stack"], r"frames\.tif"),
                               (["--format", "ome-tiff"], r"frames\.ome\.tif"),
                               (["--format", "fits", "--fits-per-frame"], r"frame_\d{6}\.fits"),
                               (["--format", "fits"], r"frames\.fits")):
            out = os.path.join(mount_point, "run")
            subprocess.run(["rm", "-rf", out], check=True)
            result = run_tool(mount_point, "-n", "20", "-o", out, *args, check=False)
            names = sorted(os.listdir(out))
            problems = []
            if result.returncode != 10:
                problems.append(f"exit {result.returncode}")
            if not re.search(r"cannot write " + re.escape(out) + r"/\S+: No space left on device",
                             result.stderr):
                problems.append("no file and reason in: " + result.stderr)
            if any(n.endswith(".part") for n in names):
                problems.append(f"partial files left: {names}")
            if not names:
                problems.append("no frame kept")
            if not all(re.fullmatch(complete, n) for n in names):
                problems.append(f"unexpected files: {names}")
            for n in names:
                path = os.path.join(out, n)
                if n.endswith(".fits"):
                    check = subprocess.run(["fitsverify", "-q", path], capture_output=True,
                                           text=True)
                    if not check.stdout.startswith("verification OK"):
                        problems.append(check.stdout)
                else:
                    with tifffile.TiffFile(path) as t:
                        t.asarray()
            if problems:
                failures.append(f"{args}: " + "; ".join(problems))
            print(f"{args or ['--tiff', 'frames']}: {names} exit {result.returncode}")
    finally:
        subprocess.run(["umount", mount_point])
        os.rmdir(mount_point)
    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv[1])
    if sys.argv[2:] == ["full-disk"]:
        sys.exit(full_disk())
    unittest.main(argv=[sys.argv[0], "-v"])
