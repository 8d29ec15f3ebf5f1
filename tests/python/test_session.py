"""Opening and closing: context manager, close(), the plug-in's one camera at a time, refusals
at the start, and the camera closed at interpreter exit."""
import os
import subprocess
import sys

import pytest

import emccdgrab
from conftest import LIBDIR, SIM


def test_close_ends_the_camera_and_a_second_close_does_nothing():
    cam = emccdgrab.open(time_scale=0)
    assert not cam.closed and SIM.SimIsInitialized() == 1
    cam.close()
    assert cam.closed and SIM.SimIsInitialized() == 0
    cam.close()
    with pytest.raises(emccdgrab.Error, match="closed"):
        cam.params["exposure"]


def test_leaving_the_with_closes_even_on_an_exception():
    with pytest.raises(RuntimeError):
        with emccdgrab.open(time_scale=0) as cam:
            raise RuntimeError("inside")
    assert cam.closed and SIM.SimIsInitialized() == 0


def test_a_second_open_is_the_plugins_refusal_and_leaves_the_first_alone(cam):
    cam.params["exposure"] = 0.05
    with pytest.raises(emccdgrab.OpenError) as refused:
        emccdgrab.open(time_scale=0)
    assert refused.value.status is not None and refused.value.meaning
    assert cam.params["exposure"] == 0.05
    assert cam.grab().shape == (512, 512)


def test_the_camera_opens_again_after_close_from_power_on():
    with emccdgrab.open(time_scale=0, pattern=True) as cam:
        cam.params["exposure"] = 0.05
        cam.grab()
    with emccdgrab.open(time_scale=0, pattern=True) as cam:
        assert cam.params["exposure"] == 0.1
        assert cam.grab()[0, 0] == 0  # the first acquisition since power-on


@pytest.mark.parametrize("kwargs, text", [
    ({"camera": "nosuch"}, "nosuch"),
    ({"plugin": "nosuchplugin"}, "nosuchplugin"),
    ({"plugin": "emccdgrabmt"}, "version-3"),
])
def test_a_refused_start_raises_with_the_reason(kwargs, text):
    with pytest.raises(emccdgrab.OpenError, match=text):
        emccdgrab.open(time_scale=0, **kwargs)


def test_open_parameters_and_the_model_are_keywords():
    with emccdgrab.open("emccd1024", time_scale=0, resolution=2) as cam:
        assert cam.shape == (512, 512)
        assert cam.info()["open"]["width_max"] == 1024


def test_a_refused_open_parameter_carries_the_plugins_status():
    with pytest.raises(emccdgrab.OpenError) as refused:
        emccdgrab.open(time_scale=0, image_width=4096)
    assert refused.value.status is not None
    assert "open parameters" in str(refused.value)
    with emccdgrab.open(time_scale=0):  # nothing is left open
        pass


def test_info_answers_the_plugins_queries(cam):
    info = cam.info()
    assert info["revision"] == "4.0"
    assert "exposure" in info["parameters"]
    assert "temperature" in info["read_only"] and "do_abort_grab" in info["write_only"]
    assert info["open"]["image_width"] == 512 and info["defaults"]["color_space"] == "gray"
    assert info["simulator"] == {"frames": "pattern"}


def test_a_camera_left_open_is_closed_at_interpreter_exit():
    # atexit runs last-registered first: this check runs after the module's closing.
    script = f"""
import atexit, ctypes, os
sim = ctypes.CDLL(os.path.join({LIBDIR!r}, "libATMCD32D.so"))
atexit.register(lambda: print("initialized at exit:", sim.SimIsInitialized(), flush=True))
import emccdgrab
cam = emccdgrab.open(time_scale=0)
cam.grab()
print("initialized before exit:", sim.SimIsInitialized(), flush=True)
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=120, env=os.environ)
    assert result.returncode == 0, result.stderr
    assert "initialized before exit: 1" in result.stdout
    assert "initialized at exit: 0" in result.stdout


def test_the_type_stub_names_what_the_module_has():
    import ast
    stub = ast.parse(open(os.path.join(os.path.dirname(emccdgrab.__file__), "emccdgrab.pyi")).read())
    helpers = {"Value", "Mode", "Format", "RecordSummary"}  # the stub's own type names
    for node in stub.body:
        names = ([t.id for t in node.targets] if isinstance(node, ast.Assign)
                 else [node.target.id] if isinstance(node, ast.AnnAssign)
                 else [node.name] if isinstance(node, (ast.ClassDef, ast.FunctionDef)) else [])
        for name in set(names) - helpers:
            assert hasattr(emccdgrab, name), name
        if isinstance(node, ast.ClassDef) and node.name not in helpers:
            for member in node.body:
                if isinstance(member, (ast.FunctionDef, ast.AnnAssign)):
                    name = member.name if isinstance(member, ast.FunctionDef) else member.target.id
                    assert hasattr(getattr(emccdgrab, node.name), name), f"{node.name}.{name}"
