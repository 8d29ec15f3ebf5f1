"""Shared pieces of the emccdgrab module's tests: the simulator's controls and its pattern."""
import ctypes
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pattern import pattern, sensor_pixel  # noqa: E402,F401  (for the tests to import)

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


@pytest.fixture
def cam():
    """The default camera on the instant clock, drawing the pattern; closed after the test."""
    with emccdgrab.open(pattern=True, time_scale=0) as camera:
        yield camera
