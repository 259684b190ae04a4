import ctypes
import enum
import gc
import os
import subprocess
import sys
import textwrap

import pytest

import vorn_py_sdk

_libc = ctypes.CDLL(None)

# Every name the module defines, in the order it registers them.
REGISTRATION_ORDER = [
    "uint2", "uint3", "uint4", "float2", "float3", "float4", "quaternion",
    "float3_z_up_to_y_up_a", "float3_y_up_a_to_z_up", "quaternion_z_up_to_y_up_a", "quaternion_y_up_a_to_z_up",
    "quaternion_wxyz_to_xyzw", "quaternion_xyzw_to_wxyz", "quaternion_conjugate", "quaternion_mul",
    "EMaterialProperty", "EMaterialFeatures", "EMaterialOpacity", "EMaterialClipping", "EMaterialSidedness",
    "ENormalMode", "MaterialAsset",
    "EInstanceType", "EPrimitiveType", "InstanceAsset",
    "EToneMapper", "LensOpticalData", "LensDistortionData", "ChromaticAberrationData", "LensVignetteData",
    "LensApertureData", "LensData", "SensorExposureData", "SensorNoiseData", "SensorData", "ColorManagementData",
    "CameraProfileAsset", "import_camera_profile_file", "export_camera_profile_file",
    "EAntiAliasing", "CameraAsset", "ELightType", "ELightUnit", "EAreaShape", "LightAsset",
    "EEnvMapLayout", "EEnvMapParallax", "EnvironmentMapAsset",
    "EAnimationType", "TransformFrameData", "FrameAsset", "AnimationAsset", "ELightFieldType", "LightFieldAsset",
    "SceneAsset", "import_scene_file", "export_scene_file",
    "startup", "shutdown", "generate_uuid",
]


def engine_output(capfd):
    """What the engine logged so far: its logger writes through C stdio, whose
    buffer must be flushed before the captured descriptor shows it."""
    _libc.fflush(None)
    return capfd.readouterr().out


def sparse_file(path, size):
    """A file of size bytes that costs no disk; its path."""
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def refusal_of(path, size, cap, kind):
    """The line that refuses a file larger than its kind's cap."""
    return f"{path} is {size} bytes, more than the {cap} a {kind} file may hold"


@pytest.fixture
def sdk(capfd):
    """The module, started for one test. Shutting down afterwards must find
    every block returned: a leak anywhere in the test fails it."""
    vorn_py_sdk.startup()
    yield vorn_py_sdk
    gc.collect()
    vorn_py_sdk.shutdown()
    out = engine_output(capfd)
    assert "leak" not in out.lower(), out


def run_python(code, **extra_env):
    """Runs a snippet in a fresh interpreter with glibc's MALLOC_PERTURB_ set,
    so that memory used after it was freed holds garbage instead of what was
    there, and with unbuffered output, so that its prints and the engine's log
    lines arrive in the order they were written. Returns the completed process
    (text output)."""
    env = dict(os.environ, MALLOC_PERTURB_="165", PYTHONUNBUFFERED="1", **extra_env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=300)


VECTORS = ("float2", "float3", "float4", "uint2", "uint3", "uint4", "quaternion")


def plain(value):
    """A value in a comparable form: vectors as tuples, records as dicts of
    their properties (a property that raises as the type of what it raises),
    a material with the list of its property bits."""
    cls = type(value)
    if cls.__module__ != "vorn_py_sdk" or isinstance(value, enum.Enum):
        return value
    if cls.__name__ in VECTORS:
        return tuple(value)
    out = {}
    for name, attribute in vars(cls).items():
        if isinstance(attribute, property):
            try:
                out[name] = plain(getattr(value, name))
            except (RuntimeError, ValueError, TypeError) as error:
                out[name] = type(error)
    if isinstance(value, vorn_py_sdk.MaterialAsset):
        out["properties"] = [f.name for f in vorn_py_sdk.EMaterialProperty if value.has_properties(f)]
    return out


def fields(obj, names):
    return {name: plain(getattr(obj, name)) for name in names}
