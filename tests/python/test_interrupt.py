"""Ctrl-C (SIGINT) while the camera acquires: the wait for the frame is cancelled, the
acquisition ended, KeyboardInterrupt raised, and the camera stays open and usable; and the GIL
is free while a grab waits."""
import json
import os
import signal
import subprocess
import sys
import threading

import pytest

import emccdgrab
from conftest import LIBDIR, SIM

CHILD = """
import ctypes, json, os, sys
import emccdgrab
sim = ctypes.CDLL(os.path.join(sys.argv[1], "libATMCD32D.so"))
what, exposure, out = sys.argv[2], float(sys.argv[3]), sys.argv[4]
cam = emccdgrab.open(pattern=True, time_scale=1)
cam.params["exposure"] = exposure
frames = 0
try:
    if what == "stream":
        print("waiting", flush=True)
        for frame in cam.stream():
            frames += 1
            print("frame", frame.record.index, flush=True)
    elif what == "grab":
        print("waiting", flush=True)
        cam.grab(5)
    else:
        print("waiting", flush=True)
        cam.record(out, 5)
    print("not interrupted", flush=True)
except KeyboardInterrupt:
    state = {"acquiring": sim.SimIsAcquiring(), "mode": cam.params["acquisition_mode"],
             "frames": frames, "files": sorted(os.listdir(out)) if os.path.isdir(out) else []}
    cam.params["exposure"] = 0.001
    state["grab"] = list(cam.grab().shape)
    cam.close()
    print("interrupted", json.dumps(state), flush=True)
"""


def run_and_interrupt(tmp_path, what, exposure, after):
    """Runs the child, sends SIGINT once it printed the line `after`, returns its state."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ATMCD_SIM_")}
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, LIBDIR, what, str(exposure), str(tmp_path / "out")],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        for line in child.stdout:
            if line.strip() == after:
                child.send_signal(signal.SIGINT)
                break
        # A wait that is not cancelled would outlast this: the exposure is a minute.
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
    assert child.returncode == 0, err
    last = out.strip().splitlines()[-1]
    assert last.startswith("interrupted "), out + err
    return json.loads(last[len("interrupted "):])


def test_sigint_during_a_stream_stops_it_after_the_frames_taken(tmp_path):
    state = run_and_interrupt(tmp_path, "stream", 0.005, "frame 5")
    assert state["frames"] >= 6
    assert (state["acquiring"], state["mode"], state["grab"]) == (0, "single_scan", [512, 512])


@pytest.mark.parametrize("what", ["stream", "grab", "record"])
def test_sigint_cancels_a_wait_for_a_frame(tmp_path, what):
    state = run_and_interrupt(tmp_path, what, 60.0, "waiting")
    assert (state["acquiring"], state["mode"], state["grab"]) == (0, "single_scan", [512, 512])
    assert not [f for f in state["files"] if f.endswith(".part")]


def test_other_threads_run_while_a_grab_waits():
    with emccdgrab.open(time_scale=1) as cam:
        cam.params["exposure"] = 0.5
        grabbing = threading.Thread(target=cam.grab)
        grabbing.start()
        # Held by the grab, the GIL would keep this thread from running until the frame came.
        while not SIM.SimIsAcquiring() and grabbing.is_alive():
            pass
        total = sum(range(100000))
        assert grabbing.is_alive() and total
        grabbing.join()
