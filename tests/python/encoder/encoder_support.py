"""Helpers of the encoder module tests: encoders started for one test with
their frames in CUDA memory, the moving test pattern with its BT.601
reference, and decoding with PyAV."""

import ctypes
import io
import os
import pathlib
import subprocess
import sys
import textwrap

import av
import numpy as np

import vorn_py_video_encoder as vve

# The project's CUDA memory helper, shared with the main job and the benchmark.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "tools"))
from cuda_memory import CudaMemory  # noqa: E402

# The device-profile runner the module suites share.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from device_profile import run_on_profile  # noqa: E402,F401

_libc = ctypes.CDLL(None)


def engine_output(capfd):
    """What the engine logged so far: its logger writes through C stdio, whose
    buffer must be flushed before the captured descriptor shows it."""
    _libc.fflush(None)
    return capfd.readouterr().out


class Encoders:
    """Starts encoders for one test and shuts them down at its end."""

    def __init__(self, cuda):
        self.cuda = cuda
        self.started = []
        self.frames = []

    def start(self, width=256, height=256, **fields):
        params = vve.VideoEncoderStartupParams()
        params.frameWidth = width
        params.frameHeight = height
        for name, value in fields.items():
            setattr(params, name, value)
        encoder = vve.GPUVideoEncoder()
        encoder.startup(params)
        self.started.append(encoder)
        return encoder

    def frame(self, rgb):
        """A CUDA copy of an (H, W, 3) uint8 frame, freed at the end of the test."""
        pointer = self.cuda.alloc(rgb.nbytes)
        self.frames.append(pointer)
        self.cuda.upload(pointer, rgb)
        return pointer

    def release(self):
        for encoder in self.started:
            encoder.shutdown()
        for pointer in self.frames:
            self.cuda.free(pointer)
        self.started.clear()
        self.frames.clear()


def encode(encoder, pointer):
    """One frame through encode_frame_srgb_to_cpu into fresh host memory; the bytes written."""
    out = np.zeros(encoder.max_buffer_size(), np.uint8)
    length = encoder.encode_frame_srgb_to_cpu(pointer, out.ctypes.data)
    return out[:length].tobytes()


def moving_pattern(width, height, t):
    """Frame t of a smooth moving pattern: drifting colour waves and a soft disc."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    r = 128 + 90 * np.sin((x + 3 * t) * 2 * np.pi / 97)
    g = 128 + 90 * np.cos((y - 2 * t) * 2 * np.pi / 71)
    b = 128 + 80 * np.sin((x + y + 5 * t) * 2 * np.pi / 131)
    cx = (0.3 * width + 4 * t) % width
    cy = height * (0.5 + 0.25 * np.sin(t / 5))
    disc = np.clip(1 - (np.hypot(x - cx, y - cy) - 0.15 * min(width, height)) / 6, 0, 1)
    rgb = np.stack([r * (1 - disc) + 230 * disc, g * (1 - disc) + 200 * disc, b * (1 - disc) + 40 * disc], axis=-1)
    return np.clip(np.floor(rgb + 0.5), 0, 255).astype(np.uint8)


def bt601_luma(rgb):
    """Limited-range BT.601 luma of gamma-encoded RGB, as float."""
    c = rgb.astype(np.float64)
    return 16 + (65.481 * c[..., 0] + 128.553 * c[..., 1] + 24.966 * c[..., 2]) / 255


def psnr(a, b):
    mse = np.mean((np.asarray(a, np.float64) - np.asarray(b, np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def decode(stream):
    """Every frame PyAV decodes from an Annex B stream."""
    with av.open(io.BytesIO(stream), format="h264") as container:
        return list(container.decode(video=0))


def nal_types(access_unit):
    """The NAL unit types of an Annex B access unit, in order."""
    types = []
    start = access_unit.find(b"\x00\x00\x01")
    while start != -1:
        types.append(access_unit[start + 3] & 0x1F)
        start = access_unit.find(b"\x00\x00\x01", start + 3)
    return types


def run_python(code, **env_changes):
    """Runs a snippet in a fresh interpreter with unbuffered output, so that its
    prints and the engine's log lines keep their order. An environment value of
    None removes the variable. Returns the completed process (text output)."""
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    for name, value in env_changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=300)
