"""Shared pieces of the emccdgrab module's tests: the simulator's controls and its pattern."""
import ctypes
import os

import numpy as np
import pytest

# The simulator reads these at every open; the tests choose their camera themselves.
for _name in [n for n in os.environ if n.startswith("ATMCD_SIM_")]:
    del os.environ[_name]

import emccdgrab  # noqa: E402  (after the environment is clean)

LIBDIR = os.environ["EMCCD_TEST_LIBDIR"]


def _library(name):
    # The process has loaded it already (the module links it); this is the same copy.
    return ctypes.CDLL(os.path.join(LIBDIR, name))


SIM = _library("libATMCD32D.so")
SIM.SimLastFrameIndex.restype = ctypes.c_int64
HOST = _library("libvelmora.so")
HOST.VTestImageAllocs.restype = ctypes.c_int64
HOST.VTestLiveImages.restype = ctypes.c_int64


def pattern(frame, width, height, column=0, row=0, hbin=1, vbin=1, bits=16):
    """The simulator's test pattern (sim/atmcd_sim.h): sensor pixel (x + 2y + f) mod 1024 of
    acquisition f, a binned pixel the sum of its sensor pixels, clipped to the bit depth."""
    ys, xs = np.mgrid[0:height * vbin, 0:width * hbin]
    sensor = (xs + column + 2 * (ys + row) + frame) % 1024
    binned = sensor.reshape(height, vbin, width, hbin).sum(axis=(1, 3))
    return np.minimum(binned, 2 ** bits - 1).astype(np.uint16)


@pytest.fixture
def cam():
    """The default camera on the instant clock, drawing the pattern; closed after the test."""
    with emccdgrab.open(pattern=True, time_scale=0) as camera:
        yield camera
