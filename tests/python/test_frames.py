"""Frames as numpy arrays: the simulator's pattern pixel for pixel, in each grab mode, the
region and binning, the host's pixel blocks lent without copies, and failed grabs."""
import ctypes

import numpy as np
import pytest

import emccdgrab
from conftest import HOST, SIM, pattern, sensor_pixel


def test_a_frame_is_the_first_acquisitions_pattern(cam):
    frame = cam.grab()
    assert frame.dtype == np.uint16 and frame.shape == (512, 512)
    assert frame.flags.c_contiguous and frame.flags.writeable
    np.testing.assert_array_equal(frame, pattern(0, 512, 512))
    np.testing.assert_array_equal(cam.grab(), pattern(1, 512, 512))


@pytest.mark.parametrize("mode", ["sync", "async", "stream"])
def test_n_frames_are_consecutive_acquisitions_in_every_mode(cam, mode):
    frames = cam.grab(4, mode=mode)
    assert frames.shape == (4, 512, 512) and frames.dtype == np.uint16
    for f in range(4):
        np.testing.assert_array_equal(frames[f], pattern(f, 512, 512))
    assert cam.params["acquisition_mode"] == "single_scan"
    assert SIM.SimIsAcquiring() == 0  # the call leaves nothing pending


def test_region_and_binning_shape_the_frames(cam):
    cam.params.update(binning=2, image_width=100, image_height=50, start_column=10, start_row=20)
    assert cam.shape == (50, 100)
    frames = cam.grab(2)
    for f in range(2):
        np.testing.assert_array_equal(
            frames[f], pattern(f, 100, 50, column=10, row=20, hbin=2, vbin=2))


def test_frames_own_the_hosts_pixels_and_outlive_the_camera():
    with emccdgrab.open(time_scale=0, pattern=True) as cam:
        kept = cam.grab()
        for frame in cam.stream(3):
            stream_frame = frame.pixels
    # No array is a view of another array: each holds the host image it was delivered in.
    assert not isinstance(kept.base, np.ndarray)
    np.testing.assert_array_equal(kept, pattern(0, 512, 512))
    np.testing.assert_array_equal(stream_frame, pattern(3, 512, 512))


def test_a_stream_whose_frames_go_takes_no_new_host_images(cam):
    for frame in cam.stream(3):
        pass
    allocs = HOST.VTestImageAllocs()
    for i, frame in enumerate(cam.stream(50)):
        assert frame.pixels[0, 0] == sensor_pixel(0, 0, 3 + i)
    assert HOST.VTestImageAllocs() == allocs


def test_every_host_image_goes_back_when_camera_and_frames_are_gone():
    live = HOST.VTestLiveImages()
    with emccdgrab.open(time_scale=0) as cam:
        frames = [cam.grab() for _ in range(6)] + [f.pixels for f in cam.stream(3)]
        cam.grab(2)
    del frames
    assert HOST.VTestLiveImages() == live


def test_a_failed_grab_raises_with_the_plugins_status_and_message():
    with emccdgrab.open(time_scale=1) as cam:
        cam.params.update(exposure=0.001, grab_timeout=50, trigger_source="hardware")
        SIM.SimSetExternalTriggerRate(ctypes.c_double(0))  # the trigger never comes
        with pytest.raises(emccdgrab.GrabError) as failed:
            cam.grab(3)
        e = failed.value
        assert (e.status, e.frame) == (5322, 0)
        assert e.meaning == "waiting for a frame failed or timed out"
        assert e.messages == ["Error while waiting for the new grab. Error code: 20024 "
                              "[SDK: a wait ended without a frame]"]
        cam.params.update(trigger_source="internal", grab_timeout=5000)
        assert cam.grab().shape == (512, 512)  # the camera goes on


@pytest.mark.parametrize("call, error", [
    (lambda cam: cam.grab(0), ValueError),
    (lambda cam: cam.grab(2, mode="fast"), ValueError),
    (lambda cam: cam.grab(2, max_delay=float("nan")), ValueError),
    (lambda cam: cam.stream(-1), ValueError),
])
def test_bad_arguments_are_refused(cam, call, error):
    with pytest.raises(error):
        call(cam)


def test_a_stream_frame_is_an_array_for_numpy(cam):
    frame = next(iter(cam.stream(1)))
    assert np.asarray(frame) is frame.pixels
    assert np.asarray(frame, dtype=np.float32).dtype == np.float32
    assert float(np.mean(frame)) == float(frame.pixels.mean())
