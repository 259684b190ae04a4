"""Runs a child interpreter on the device a profile of the limits layer
describes (emulators/vulkan_limits_layer: hidden extensions and features,
lowered limits), with the build's emulations and the validation layer above
the limits layer, so that validation judges what the modules ask of the
smaller device."""

import os
import pathlib
import subprocess
import sys
import textwrap

WITH_EMULATION = pathlib.Path(__file__).resolve().parents[2] / "build" / "emulators" / "with-emulation"
VALIDATION = "VK_LAYER_KHRONOS_validation"


def run_on_profile(profile, code):
    """A snippet in a fresh interpreter on the profile's device (text output).
    The environment stacks the layers anew: named alone, the validation layer
    takes the place the environment gives it among them."""
    assert WITH_EMULATION.is_file(), f"{WITH_EMULATION} is missing: build the project first"
    env = {name: value for name, value in os.environ.items() if name != "VORN_VALIDATED_INSTANCE_LAYERS"}
    env.update(PYTHONUNBUFFERED="1", VORN_DEVICE_PROFILE=profile, VK_INSTANCE_LAYERS=VALIDATION,
               VK_LAYER_ENABLES="VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT")
    return subprocess.run([str(WITH_EMULATION), sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=900)
