"""Streams: frames with their records as the camera runs till abort, counts that add up when a
slow consumer lets frames be skipped or lost, and the camera stopped when the stream ends."""
import pytest

import emccdgrab
from conftest import SIM, sensor_pixel


def test_a_stream_of_100_counts_every_frame_delivered(cam):
    records = [frame.record for frame in cam.stream(100)]
    assert [r.index for r in records] == list(range(100))
    assert [r.delivered for r in records] == list(range(1, 101))
    assert [r.camera_frame_index for r in records] == list(range(1, 101))
    last = records[-1]
    assert (last.skipped, last.lost) == (0, 0) and last.acquired == 100
    assert all(r.status == 1 and (r.width, r.height) == (512, 512) for r in records)
    assert all(r.run_s <= r.run_s_end and r.time <= r.time_end for r in records)
    assert all(a.run_s_end <= b.run_s for a, b in zip(records, records[1:]))
    assert cam.params["acquisition_mode"] == "single_scan" and SIM.SimIsAcquiring() == 0


@pytest.mark.parametrize("max_delay, what", [(5000.0, "lost"), (0.0, "skipped")])
def test_counts_add_up_when_the_consumer_falls_behind(max_delay, what):
    with emccdgrab.open(pattern=True, time_scale=10) as cam:
        cam.params["exposure"] = 0.001
        SIM.SimSetCircularBufferSize(4)
        records = []
        for frame in cam.stream(100, max_delay=max_delay):
            r = frame.record
            # The frame delivered is the one the record names (acquisitions count from 0).
            assert frame.pixels[0, 0] == sensor_pixel(0, 0, r.camera_frame_index - 1)
            records.append(r)
            # Fall behind: wait until the camera has taken six frames more than it accounted.
            while cam.params["frames_acquired"] < r.delivered + r.skipped + r.lost + 6:
                pass
    for before, r in zip(records, records[1:]):
        passed = (r.skipped + r.lost) - (before.skipped + before.lost)
        assert r.camera_frame_index - before.camera_frame_index == 1 + passed
        assert r.delivered == before.delivered + 1
        assert r.acquired >= r.delivered + r.skipped + r.lost
    assert getattr(records[-1], what) > 0


def test_leaving_the_loop_stops_the_camera(cam):
    for frame in cam.stream():
        if frame.record.index == 5:
            break
    assert SIM.SimIsAcquiring() == 0
    assert cam.params["acquisition_mode"] == "single_scan"
    assert cam.params["frames_delivered"] == 6


def test_another_acquisition_ends_a_stream(cam):
    stream = cam.stream(10)
    next(stream)
    cam.grab()
    with pytest.raises(emccdgrab.Error, match="stream has ended"):
        next(stream)
    with pytest.raises(StopIteration):
        next(stream)


def test_a_stream_keeps_a_mode_the_user_chose_and_runs_in_the_others(cam):
    cam.params["acquisition_mode"] = "run_till_abort"
    assert len(list(cam.stream(3))) == 3
    assert cam.params["acquisition_mode"] == "run_till_abort"
    cam.params["acquisition_mode"] = "single_scan"
    records = [f.record for f in cam.stream(3, mode="async")]
    assert [r.index for r in records] == [0, 1, 2]
    assert cam.params["acquisition_mode"] == "single_scan" and SIM.SimIsAcquiring() == 0


def test_a_setting_between_frames_takes_effect_in_the_stream(cam):
    with cam.stream(4) as stream:
        first = next(stream)
        cam.params["binning"] = 2
        later = [f.pixels.shape for f in stream]
    assert first.pixels.shape == (512, 512) and later == [(256, 256)] * 3
