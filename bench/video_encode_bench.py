"""How fast the video encoder module encodes, beside libx264.

For each size, N frames of a moving test pattern are put into CUDA memory
first; the module then encodes them as a user drives it (one call per frame,
output to host memory), at its default bitrate and GOP. The peer is the
system's ffmpeg encoding the same raw frames with libx264 (ultrafast,
zerolatency, one thread, same bitrate and GOP), timed with -benchmark.

The platform layer's emulated coder stands in for encoding hardware: its
coding time, from the layer's diagnostics, is printed apart, and the figure
that counts is the module's time per frame without it, against libx264's.
The stage split comes from vorn_bench_video_encode_stages on the same frames.

Run through bench/video_encode_bench.sh, which sets up the environment.
Usage: video_encode_bench.py <build dir> [frames]
"""

import ctypes
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

import vorn_py_video_encoder as vve
from cuda_memory import CudaMemory

SIZES = [(256, 256), (1280, 720)]


def pattern(width, height, t):
    """Frame t: drifting colour waves and a moving square."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    rgb = np.stack([128 + 90 * np.sin((x + 3 * t) / 15.0), 128 + 90 * np.cos((y - 2 * t) / 11.0),
                    128 + 80 * np.sin((x + y + 5 * t) / 21.0)], axis=-1)
    side = min(width, height) // 5
    left = (7 * t) % (width - side)
    rgb[height // 3:height // 3 + side, left:left + side] = (240, 220, 30)
    return rgb.astype(np.uint8)


class EncodeRecord(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32 if signed else ctypes.c_uint32) for name, signed in (
        ("setupSlot", 1), ("referenceSlot", 1), ("pictureType", 0), ("frameNum", 0), ("picOrderCnt", 1), ("qp", 1),
        ("attempts", 0), ("bytes", 0), ("status", 1), ("codingMicroseconds", 0))]


def emulation_layer():
    """The platform layer's library as the Vulkan loader loaded it, or None."""
    for directory in os.environ.get("VK_ADD_LAYER_PATH", "").split(":"):
        manifest = os.path.join(directory, "VkLayer_vorn_platform_emulation.json")
        if os.path.exists(manifest):
            with open(manifest) as file:
                library = json.load(file)["layer"]["library_path"]
            return ctypes.CDLL(os.path.join(directory, library))
    return None


def coding_seconds(layer):
    """The emulated coder's time over the encodes logged since the last clear."""
    count = layer.vorn_video_emulation_encodes(None, 0)
    records = (EncodeRecord * count)()
    count = layer.vorn_video_emulation_encodes(records, count)
    return sum(r.codingMicroseconds for r in records[:count]) / 1e6


def module_run(frames, width, height, params):
    """Seconds for the module to encode every frame once, after one warm-up
    frame, and the emulated coder's share of them."""
    cuda = CudaMemory()
    encoder = vve.GPUVideoEncoder()
    encoder.startup(params)
    if encoder.max_buffer_size() == 0:
        sys.exit("the encoder did not start")
    pointers = [cuda.alloc(f.nbytes) for f in frames]
    for pointer, frame in zip(pointers, frames):
        cuda.upload(pointer, frame)
    out = np.zeros(encoder.max_buffer_size(), np.uint8)
    layer = emulation_layer()
    encoder.encode_frame_srgb_to_cpu(pointers[-1], out.ctypes.data)
    encoder.force_next_frame_as_idr()
    if layer:
        layer.vorn_video_emulation_clear_logs()
    start = time.perf_counter()
    for pointer in pointers:
        if encoder.encode_frame_srgb_to_cpu(pointer, out.ctypes.data) == 0:
            sys.exit("a frame was not encoded")
    seconds = time.perf_counter() - start
    coding = coding_seconds(layer) if layer else 0.0
    encoder.shutdown()
    for pointer in pointers:
        cuda.free(pointer)
    return seconds, coding


def x264_run(raw, count, width, height, params):
    """libx264's wall time for the same frames, from ffmpeg's -benchmark."""
    result = subprocess.run(
        ["ffmpeg", "-hide_banner", "-nostats", "-benchmark", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
         f"{width}x{height}", "-r", str(params.frameRate), "-i", raw, "-frames:v", str(count), "-c:v", "libx264",
         "-preset", "ultrafast", "-tune", "zerolatency", "-threads", "1", "-b:v", str(params.bitrate), "-g",
         str(params.gopSize), "-f", "h264", "-y", os.devnull], capture_output=True, text=True, check=True)
    return float(re.search(r"rtime=([0-9.]+)s", result.stderr).group(1))


def stage_run(build, raw, width, height, params):
    """The per-frame stage times, in milliseconds, from the stage benchmark."""
    binary = os.path.join(build, "bench", "vorn_bench_video_encode_stages")
    result = subprocess.run([binary, raw, str(width), str(height), str(params.bitrate), str(params.gopSize)],
                            capture_output=True, text=True, check=True)
    line = next(line for line in result.stdout.splitlines() if line.startswith("stages_ms "))
    return {key: float(value) for key, value in (item.split("=") for item in line.split()[1:])}


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    for width, height in SIZES:
        params = vve.VideoEncoderStartupParams()
        params.frameWidth, params.frameHeight = width, height
        frames = [pattern(width, height, t) for t in range(count)]
        with tempfile.NamedTemporaryFile(suffix=".rgb") as raw:
            raw.write(b"".join(f.tobytes() for f in frames))
            raw.flush()
            seconds, coding = module_run(frames, width, height, params)
            x264 = x264_run(raw.name, count, width, height, params)
            stages = stage_run(build, raw.name, width, height, params)
        module_fps, x264_fps = count / seconds, count / x264
        without = (seconds - coding) / count * 1000
        x264_ms = x264 / count * 1000
        print(f"{width}x{height}, {count} frames, {params.bitrate / 1e6:g} Mbit/s, GOP {params.gopSize}")
        print(f"  module      {module_fps:8.1f} frames/s  {seconds / count * 1000:7.2f} ms/frame")
        print(f"  libx264     {x264_fps:8.1f} frames/s  {x264_ms:7.2f} ms/frame")
        print(f"  ratio       {module_fps / x264_fps:8.2f} (module frames/s over libx264's)")
        print(f"  stages      copy-in {stages['copy_in']:.2f}  conversion {stages['conversion']:.2f}  "
              f"encode {stages['encode']:.2f} (emulated coding {stages['coding']:.2f})  "
              f"read-back {stages['read_back']:.2f} ms/frame")
        print(f"  without the emulated coding: {without:.2f} ms/frame, ratio to libx264 {without / x264_ms:.2f} "
              f"(target <= 1)")


if __name__ == "__main__":
    main()
