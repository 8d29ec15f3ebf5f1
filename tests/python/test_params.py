"""Parameters as a mapping: set and read back as the plug-in lists them, refusals as exceptions
with the plug-in's status, meaning and messages, and the region's order of settings."""
from collections.abc import MutableMapping

import pytest

import emccdgrab


@pytest.mark.parametrize("name, value, read_back", [
    ("exposure", 0.02, 0.02),
    ("exposure", 1, 1.0),                # an integer for a real parameter is sent as a real
    ("em_gain", 100, 100),
    ("hs_speed", 10, 10.0),              # a listed value, sent as listed
    ("preamp_gain", 2.4, 2.4),           # listed as the float 2.4000000953674316
    ("shutter_mode", "OPEN", "open"),    # words without regard to case
    ("frame_transfer", True, "on"),      # a truth value is the parameter's word
    ("baseline_clamp", True, "enable"),
    ("frame_transfer", False, "off"),
    ("em_gain", True, 1),                # a truth value for a number is 1
    ("grab_timeout", -1, -1),
])
def test_a_setting_reads_back_as_set(cam, name, value, read_back):
    cam.params[name] = value
    assert cam.params[name] == read_back
    assert type(cam.params[name]) is type(read_back)


def test_binning_changes_the_frame_shape(cam):
    cam.params["binning"] = 2
    assert cam.params["binning"] == 2 and cam.params["image_width"] == 256
    assert cam.shape == (256, 256) and cam.grab().shape == (256, 256)


def test_a_refusal_carries_status_meaning_and_what_is_allowed(cam):
    before = cam.params["em_gain"]
    with pytest.raises(emccdgrab.ParamError) as refused:
        cam.params["em_gain"] = 1000
    e = refused.value
    assert (e.status, e.meaning) == (5326, "parameter value out of range")
    assert (e.name, e.value) == ("em_gain", 1000)
    assert e.allowed.startswith("0 to 255")
    assert "status 5326" in str(e) and "allowed: 0 to 255" in str(e)
    assert cam.params["em_gain"] == before


def test_a_refusal_quotes_the_plugins_messages_with_the_sdk_code_meaning():
    with emccdgrab.open("ccd2048", time_scale=0) as cam:  # a CCD: no EM gain
        with pytest.raises(emccdgrab.ParamError) as refused:
            cam.params["em_gain_mode"] = "linear"
    e = refused.value
    assert e.status == 5329 and e.meaning == "the camera rejected a command or setting"
    assert e.messages[0] == ("Error set emgain mode. Err: 20991 "
                             "[SDK: feature not supported by this camera]")
    assert "plug-in message: Error set emgain mode. Err: 20991" in str(e)


@pytest.mark.parametrize("name, value, text, kept", [
    ("vs_speed", 0.7, "not one of the values the camera lists: 0.3, 0.5, 0.9, 1.7, 3.3 us", 0.3),
    ("grab_timeout", -5, "outside the range -1 or more", 5000),
])
def test_a_value_outside_what_is_allowed_is_refused_before_it_is_sent(cam, name, value, text,
                                                                      kept):
    with pytest.raises(emccdgrab.ParamError, match=text) as refused:
        cam.params[name] = value
    assert refused.value.status is None
    assert refused.value.allowed and refused.value.allowed in str(refused.value)
    assert cam.params[name] == kept


def test_a_truth_value_for_words_without_one_is_refused(cam):
    with pytest.raises(emccdgrab.ParamError, match="internal, hardware, software") as refused:
        cam.params["trigger_source"] = True
    assert refused.value.status is None
    assert refused.value.allowed.startswith("internal, hardware, software")
    assert cam.params["trigger_source"] == "internal"


@pytest.mark.parametrize("value, error", [
    (float("nan"), ValueError),
    (float("inf"), ValueError),
    ("nan", ValueError),
    ("0x10", ValueError),
    (object(), TypeError),
])
def test_values_never_sent(cam, value, error):
    with pytest.raises(error):
        cam.params["exposure"] = value
    assert cam.params["exposure"] == 0.1


def test_a_value_kept_otherwise_is_a_warning(cam):
    with pytest.warns(emccdgrab.ReadBackWarning, match="reads back as -20 C, not -20.7"):
        cam.params["target_temperature"] = -20.7
    assert cam.params["target_temperature"] == -20


def test_update_sets_the_region_in_its_order(cam):
    # Given start first, the start would not fit the full-width image.
    cam.params.update({"start_column": 256, "image_width": 256}, exposure=0.03)
    assert (cam.params["image_width"], cam.params["start_column"]) == (256, 256)
    assert cam.params["exposure"] == 0.03
    with pytest.raises(emccdgrab.ParamError):
        cam.params["start_column"] = 300  # 300 + 256 passes the sensor's 512


def test_the_mapping_lists_what_the_plugin_lists(cam):
    params = cam.params
    assert isinstance(params, MutableMapping)
    names = list(params)
    assert len(params) == len(names) and "exposure" in names and "image_width" in names
    assert "EXPOSURE" in params and "nosuch" not in params and 3 not in params
    assert "do_abort_grab" not in params  # write-only: set, never read
    assert dict(params.items())["exposure"] == 0.1
    # No frame was grabbed with the camera's time stamps on: no frame time, by name an error.
    assert dict(params.items())["frame_time"] is None
    assert params.values()[names.index("frame_time")] is None
    with pytest.raises(emccdgrab.Error) as missing:
        params["frame_time"]
    assert missing.value.status == 5331
    assert params.get("nosuch", "none") == "none"
    with pytest.raises(KeyError):
        params["nosuch"]
    with pytest.raises(emccdgrab.ParamError) as refused:
        params["nosuch"] = 1
    assert refused.value.status == 5321
    # Nothing known of what it allows: the refusal says nothing of it.
    assert refused.value.allowed == "" and "allowed" not in str(refused.value)


@pytest.mark.parametrize("name, access, unit, values, range_", [
    ("hs_speed", "rw", "MHz", [17.0, 10.0, 5.0, 1.0], None),
    ("em_gain", "rw", "", None, (0.0, 255.0)),
    ("grab_timeout", "rw", "ms", None, (-1.0, None)),
    ("temperature", "ro", "C", None, None),
    ("do_abort_grab", "wo", "", None, None),
    ("start_column", "rw", "px", None, (0.0, 0.0)),
])
def test_info_gives_access_unit_and_what_is_allowed(cam, name, access, unit, values, range_):
    info = cam.params.info(name)
    assert (info.name, info.access, info.unit) == (name, access, unit)
    assert info.values == values and info.range == range_
    assert (info.value is None) == (access == "wo")
