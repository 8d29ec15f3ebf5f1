#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target: a few inputs in the driver's encoding
(FuzzSession.cpp), each a readable host session. Run from anywhere; rewrites the seed-*
files of corpus/ and leaves the minimised inputs beside them."""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = open(os.path.join(HERE, "FuzzSession.cpp")).read()
SDK_HEADER = open(os.path.join(HERE, "..", "..", "include", "ATMCD32D.h")).read()


NAMES = re.findall(r'"([^"]*)"', re.search(r"kNames\[\] = \{(.*?)\};", SOURCE, re.S).group(1))
WORDS = re.findall(r'"([^"]*)"', re.search(r"kWords\[\] = \{(.*?)\};", SOURCE, re.S).group(1))
# kSdkFunctions (RobustHarness.h) lists the header's functions in its order.
FUNCTIONS = re.findall(r"X\(uint32_t, (\w+),", SDK_HEADER)
CODES = re.findall(r"\b(ATM_\w+|0u|0xFFFFFFFFu)\b",
                   re.search(r"kSdkCodes\[\] = \{(.*?)\};", SOURCE, re.S).group(1))
QUERIES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19, 20, 21, 23, 24, -1]

# Operation numbers of Driver::Operate (low four bits; bit 7 picks the second handle).
OPEN, CLOSE, GRAB, START_ASYNC, GRAB_ASYNC, GRAB_EXT, GRAB_EXT_ASYNC, SET = 0, 1, 2, 3, 4, 5, 6, 7
GET, INFO, NOOP, FAULT, DISARM = 8, 9, 11, 12, 13


def config(model=0, width=64, height=48, flags=0x08):
    # model, sensor, bit depth 16, two cameras, flags (bit 3: low-level texts printed)
    return bytes([model, width - 1, height - 1, 0, 1, flags])


def op(code, handle=0):
    return bytes([code | (handle << 7)])


def open_default(handle=0):
    return op(OPEN, handle) + bytes([0])


def open_external(handle=0):
    return op(OPEN, handle) + bytes([1 << 6])


def name(text, mode=0):
    return bytes([NAMES.index(text), mode])


def set_int(param, value):
    return op(SET) + name(param) + bytes([0, 0]) + struct.pack(">i", value)


def set_real(param, value):
    return op(SET) + name(param) + bytes([1, 0]) + struct.pack(">d", value)


def set_word(param, word, mode=0, mask=0):
    tail = bytes([mask]) if mode == 2 else b""
    return op(SET) + name(param) + bytes([2, WORDS.index(word), mode]) + tail


def get(param):
    return op(GET) + name(param)


def delay(value=60000.0):
    return bytes([0]) + struct.pack(">d", value)


def info(query):
    return op(INFO) + bytes([1, QUERIES.index(query)])


def sim_fail(function, code, skip=0, count_index=0):
    return op(FAULT) + bytes([0, FUNCTIONS.index(function), CODES.index(code), skip, count_index])


def sim_fail_nth(n, code):
    return op(FAULT) + bytes([1, n - 1, CODES.index(code)])


def stop_run(status_index=0):
    # the flags case of InjectFault: low-level texts on, the run stopped with kStoppedRunStatuses[i]
    return op(FAULT) + bytes([4, 0x11 | status_index << 5])


def host_fault(kind, n):
    # kind: 0 alloc, 1 free, 2 glvar, 3 image, 4 defaults
    return op(FAULT) + bytes([2, n - 1, kind])


SEEDS = {
    "grabs": config() + open_default() + op(GRAB) + op(START_ASYNC) + delay() + op(GRAB_ASYNC)
    + delay() + op(GRAB_ASYNC) + delay() + set_int("do_abort_grab", 0) + op(GRAB_EXT)
    + op(GRAB_EXT_ASYNC) + delay() + op(GRAB) + op(NOOP) + op(CLOSE),
    "params": config() + open_default() + set_int("binning", 2) + set_int("horizontal_binning", 1)
    + set_int("image_width", 16) + set_int("start_column", 8) + set_real("exposure", 0.001)
    + set_word("trigger_source", "software") + set_int("do_force_trigger", 0)
    + set_word("trigger_source", "internal") + set_word("em_gain_mode", "linear", 2, 0x5a)
    + set_word("cooler", "off") + set_word("shutter_mode", "open") + set_int("em_gain", 300)
    + set_real("target_temperature", -20.7) + set_real("hs_speed", 3.7)
    + get("hs_speed_values") + get("preamp_gain") + get("temperature_status")
    + get("trigger_source") + get("available_ad_channels") + op(GRAB) + op(CLOSE),
    "queries": config(model=1, width=80, height=64, flags=0x18)
    + b"".join(info(q) for q in QUERIES) + open_default() + info(5) + info(3) + op(CLOSE),
    "faults": config(flags=0x28) + sim_fail_nth(1, "ATM_ERROR") + open_default()
    + open_default() + sim_fail("GetMostRecentImage16", "ATM_ERROR") + op(GRAB) + op(GRAB)
    + sim_fail("SetImage", "ATM_NOT_SUPPORTED") + set_int("binning", 2)
    + host_fault(3, 1) + op(GRAB) + host_fault(1, 2) + op(CLOSE) + op(CLOSE)
    + host_fault(0, 2) + open_default() + open_default() + op(DISARM) + op(CLOSE),
    "stream": config() + open_default() + set_word("acquisition_mode", "run_till_abort")
    + op(START_ASYNC) + delay() + op(GRAB_ASYNC) + delay() + op(GRAB) + get("frames_acquired")
    + sim_fail("GetImages16", "ATM_GENERAL_ERROR", 0, 1) + op(GRAB_ASYNC) + delay()
    + set_real("frame_period", 0.01) + op(GRAB_ASYNC) + delay(0.0) + set_int("grab_timeout", -1)
    + op(GRAB_ASYNC) + delay() + stop_run() + op(GRAB_ASYNC) + delay() + op(GRAB_ASYNC) + delay()
    + set_int("do_abort_grab", 0) + op(GRAB) + set_word("acquisition_mode", "single_scan")
    + op(START_ASYNC) + delay() + set_real("exposure", 0.002) + op(GRAB_ASYNC) + delay()
    + set_word("acquisition_mode", "run_till_abort") + op(GRAB_ASYNC) + delay() + op(CLOSE),
    "external-trigger": config(model=2, width=32, height=32) + open_external()
    + set_int("grab_timeout", 10) + op(GRAB) + set_word("trigger_source", "internal")
    + op(START_ASYNC) + delay(0.0) + op(GRAB_ASYNC) + delay(0.0) + op(CLOSE)
    + open_default(1) + op(GRAB, 1) + op(CLOSE, 1),
}

if __name__ == "__main__":
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for seed, data in SEEDS.items():
        with open(os.path.join(corpus, "seed-" + seed), "wb") as out:
            out.write(data)
