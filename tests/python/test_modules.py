import importlib
import json
import subprocess
import sys
import textwrap

import pytest

MODULES = ["vorn_py_renderer", "vorn_py_video_encoder", "vorn_py_sdk"]


@pytest.mark.parametrize("name", MODULES)
def test_module_imports_with_version(name):
    module = importlib.import_module(name)
    assert module.__version__ == "0.1.6"


@pytest.mark.parametrize("name", MODULES)
def test_a_second_initialisation_raises_import_error_and_the_first_module_works_on(name):
    # Run in a child: a module initialised twice used to end the process.
    code = textwrap.dedent(f"""
        import importlib, json, sys
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            import _interpreters as interpreters
        out = {{}}
        # A subinterpreter before the main interpreter has it, then after.
        for when in ("before", "after"):
            interpreter = interpreters.create()
            try:
                failure = interpreters.run_string(interpreter, "import {name}")
            except Exception as error:
                failure = error
            interpreters.destroy(interpreter)
            out["subinterpreter " + when] = repr(failure)
            if when == "before":
                first = importlib.import_module({name!r})
        del sys.modules[{name!r}]
        try:
            importlib.import_module({name!r})
            out["again"] = None
        except ImportError as error:
            out["again"] = str(error)
        sys.modules[{name!r}] = first
        try:
            out["reload"] = "same" if importlib.reload(first) is first else "other"
        except ImportError as error:
            out["reload"] = str(error)
        import vorn_py_sdk as sdk
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.camera_resize(2)
        out["works"] = scene.camera_size()
        del scene
        sdk.shutdown()
        print(json.dumps(out))
        """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    out = json.loads(result.stdout.splitlines()[-1])
    again = (f"{name} is initialised already in this process and cannot be initialised again (an import after "
             "removing it from sys.modules, or a reload): keep using the module imported first.")
    assert out["again"] == again, out
    # A reload runs the initialisation again on some interpreters, and not on others.
    assert out["reload"] in ("same", again), out
    for when in ("before", "after"):
        # Newer interpreters refuse the module themselves, by its slots.
        assert "ImportError" in out[f"subinterpreter {when}"], out
        assert ("can be imported only in the main interpreter" in out[f"subinterpreter {when}"]
                or "does not support loading in subinterpreters" in out[f"subinterpreter {when}"]), out
    assert out["works"] == 2, out
    assert "Critical nanobind error" not in result.stderr, result.stderr
