"""Recordings through the tool's frame writers, read back with tifffile and astropy: pixels,
one plane per frame with its settings, the summary, and the directory rules."""
import json
import xml.etree.ElementTree as ET

import numpy as np
import pytest
import tifffile
from astropy.io import fits

import emccdgrab
from conftest import pattern

OME = "{http://www.openmicroscopy.org/Schemas/OME/2016-06}"


def test_an_ome_tiff_recording_reads_back_with_tifffile(cam, tmp_path):
    cam.params.update(exposure=0.02, binning=2)
    summary = cam.record(tmp_path / "run", 5, format="ome-tiff", pixel_size_um=16)
    assert (summary["frames"], summary["attempted"], summary["failed"]) == (5, 5, 0)
    assert summary["camera"]["frames_delivered"] == 5
    path = tmp_path / "run" / "frames.ome.tif"
    assert summary["written"].endswith(str(path)) or str(path) in summary["written"]
    with tifffile.TiffFile(path) as t:
        assert t.is_ome
        frames = t.asarray()
        ome = ET.fromstring(t.ome_metadata)
    assert frames.shape == (5, 256, 256) and frames.dtype == np.uint16
    for f in range(5):
        np.testing.assert_array_equal(frames[f], pattern(f, 256, 256, hbin=2, vbin=2))
    pixels = ome.find(f".//{OME}Pixels")
    assert (pixels.get("SizeT"), pixels.get("PhysicalSizeX")) == ("5", "32")
    planes = pixels.findall(f"{OME}Plane")
    assert [p.get("TheT") for p in planes] == ["0", "1", "2", "3", "4"]
    assert all(float(p.get("ExposureTime")) == 0.02 for p in planes)
    assert ome.find(f".//{OME}DetectorSettings").get("Binning") == "2x2"


@pytest.mark.parametrize("format, stack, files", [
    ("tiff", None, ["frame_000000.tif", "frame_000001.tif", "frame_000002.tif"]),
    ("tiff", True, ["frames.tif"]),
    ("fits", None, ["frames.fits"]),
])
def test_the_other_formats_hold_the_frames_and_their_settings(cam, tmp_path, format, stack, files):
    cam.params["exposure"] = 0.03
    cam.record(tmp_path, 3, format=format, stack=stack, mode="async")
    assert sorted(p.name for p in tmp_path.iterdir()) == files
    if format == "fits":
        with fits.open(tmp_path / "frames.fits") as hdus:
            data = np.array(hdus[0].data)
            assert hdus[0].header["EXPTIME"] == 0.03
            assert list(hdus["FRAMES"].data["FRAME"]) == [0, 1, 2]
    else:
        data = np.stack([tifffile.imread(tmp_path / f) for f in files]).reshape(3, 512, 512)
        with tifffile.TiffFile(tmp_path / files[-1]) as t:
            description = json.loads(t.pages[-1].description)
        assert description["mode"] == "async"
        assert np.float32(description["params"]["exposure"]) == np.float32(0.03)
    for f in range(3):
        np.testing.assert_array_equal(data[f], pattern(f, 512, 512))


def test_a_directory_with_another_runs_files_is_refused_unless_overwrite(cam, tmp_path):
    cam.record(tmp_path, 2)
    with pytest.raises(OSError, match="another run"):
        cam.record(tmp_path, 2)
    assert cam.record(tmp_path, 3, overwrite=True)["frames"] == 3
    with tifffile.TiffFile(tmp_path / "frames.ome.tif") as t:
        assert len(t.pages) == 3


@pytest.mark.parametrize("format", ["png", "TIFF", "tiff-stack"])
def test_a_format_of_another_name_is_refused_before_any_file(cam, tmp_path, format):
    with pytest.raises(ValueError, match=f"^format '{format}' is not tiff, ome-tiff or fits$"):
        cam.record(tmp_path / "run", 1, format=format)
    assert not (tmp_path / "run").exists()


def test_failed_grabs_raise_after_the_file_is_complete(tmp_path):
    with emccdgrab.open(time_scale=1, pattern=True) as cam:
        cam.params.update(exposure=0.001, grab_timeout=1)  # every wait ends first
        with pytest.raises(emccdgrab.GrabError) as failed:
            cam.record(tmp_path, 10, max_failures=2)
    e = failed.value
    assert e.status == 5322 and e.summary["failed"] == 2 and e.summary["attempted"] == 2
    assert not list(tmp_path.glob("*.part"))
