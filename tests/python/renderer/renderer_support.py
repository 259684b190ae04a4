"""Runs the GPU scenarios of renderer_scenarios.py in child processes with the
Khronos validation layer on (synchronization checks included) and checks
what every run must leave: no validation error, no leak, no interpreter lock
held during engine work, no live CUDA allocation, mapping or import."""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

HERE = pathlib.Path(__file__).resolve().parent
TOOLS = HERE.parents[2] / "tools"

# The device-profile runner the module suites share.
sys.path.insert(0, str(HERE.parent))
from device_profile import run_on_profile  # noqa: E402,F401

# Layers before 1.3.240 compare the attachments' sample count with the
# pipeline's static one even when the pipeline sets it dynamically, which
# every pipeline of the engine does.
ALLOWED_VALIDATION = ("colorAttachmentCount-06188", "pDepthAttachment-06189")


def validated_instance_layers(env):
    """The loader's layers with the validation layer in the place the
    emulations' environment gives it among its own layers (above the device
    profile's, for one), else above all the others."""
    if env.get("VORN_VALIDATED_INSTANCE_LAYERS"):
        return env["VORN_VALIDATED_INSTANCE_LAYERS"]
    layers = env.get("VK_INSTANCE_LAYERS")
    return "VK_LAYER_KHRONOS_validation" + (f":{layers}" if layers else "")


def validation_env(**changes):
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    # The engine then makes no messenger of its own, so the layer prints.
    env["VK_INSTANCE_LAYERS"] = validated_instance_layers(env)
    env["VK_LAYER_ENABLES"] = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def check_clean(output):
    """Fails on what no run may print."""
    for line in output.splitlines():
        if "Validation Error" in line and not any(allowed in line for allowed in ALLOWED_VALIDATION):
            raise AssertionError(f"validation error: {line}\n{output}")
    for forbidden in ("leak", "!PyGILState_Check()"):
        assert forbidden not in output.lower() if forbidden == "leak" else forbidden not in output, output


def run_scenario(name, directory, *args, **env):
    """A scenario's result; fails unless its process ended cleanly."""
    result = subprocess.run([sys.executable, str(HERE / "renderer_scenarios.py"), name, str(directory), *args],
                            env=validation_env(**env), capture_output=True, text=True, timeout=900)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    check_clean(output)
    lines = {line.split(" ", 1)[0]: json.loads(line.split(" ", 1)[1]) for line in result.stdout.splitlines()
             if line.startswith(("RESULT ", "STATS "))}
    stats = lines["STATS"]
    assert stats is None or stats == {"allocations": 0, "mappings": 0, "imports": 0}, stats
    return lines["RESULT"], output


def run_python(code, **env):
    """A snippet in a fresh interpreter under the validation layer (text output)."""
    preamble = f"import sys; sys.path.insert(0, {str(TOOLS)!r})\n"
    return subprocess.run([sys.executable, "-c", preamble + textwrap.dedent(code)], env=validation_env(**env),
                          capture_output=True, text=True, timeout=900)
