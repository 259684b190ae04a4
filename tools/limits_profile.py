"""The environment a sweep's child runs in: the device a profile of the limits
layer describes (VORN_DEVICE_PROFILE, emulators/vulkan_limits_layer), with the
build's emulations (WITH_EMULATION runs a command on them) and the validation
layer, its synchronization checks included, above the limits layer."""

import os
import pathlib

WITH_EMULATION = pathlib.Path(__file__).resolve().parents[1] / "build" / "emulators" / "with-emulation"


def child_env(profile):
    """This process's environment on the profile's device. Named alone, the
    validation layer takes the place the emulations' environment gives it."""
    env = {name: value for name, value in os.environ.items() if name != "VORN_VALIDATED_INSTANCE_LAYERS"}
    env.update(PYTHONUNBUFFERED="1", VORN_DEVICE_PROFILE=profile, VK_INSTANCE_LAYERS="VK_LAYER_KHRONOS_validation",
               VK_LAYER_ENABLES="VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT")
    return env
