"""The main job: load the three vorn modules and report what they are, then
encode a short clip from CUDA memory and check that ffmpeg decodes it."""

import subprocess
import sys
import tempfile

import numpy as np

import vorn_py_renderer
import vorn_py_sdk
import vorn_py_video_encoder
from cuda_memory import CudaMemory

WIDTH, HEIGHT, FRAMES, GOP = 320, 240, 24, 12


def clip_frame(t):
    """Frame t of a moving colour gradient with a bright square."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    rgb = np.stack([(x + 4 * t) % 256, (y + 2 * t) % 256, (x + y) // 3 % 256], axis=-1).astype(np.uint8)
    left = 10 + 9 * t
    rgb[100:140, left:left + 40] = (250, 240, 40)
    return rgb


def encode_clip():
    """The clip as one Annex B stream."""
    params = vorn_py_video_encoder.VideoEncoderStartupParams()
    params.frameWidth, params.frameHeight, params.gopSize, params.frameRate = WIDTH, HEIGHT, GOP, 30
    encoder = vorn_py_video_encoder.GPUVideoEncoder()
    encoder.startup(params)
    if encoder.max_buffer_size() == 0:
        raise RuntimeError("the encoder did not start")
    cuda = CudaMemory()
    frame = cuda.alloc(WIDTH * HEIGHT * 3)
    out = np.zeros(encoder.max_buffer_size(), np.uint8)
    stream = bytearray()
    try:
        for t in range(FRAMES):
            cuda.upload(frame, clip_frame(t))
            length = encoder.encode_frame_srgb_to_cpu(frame, out.ctypes.data)
            if length == 0:
                raise RuntimeError(f"frame {t} was not encoded")
            stream += out[:length].tobytes()
    finally:
        cuda.free(frame)
        encoder.shutdown()
    return bytes(stream)


def decoded_frames(stream):
    """How many frames ffmpeg decodes from the stream, failing on any error it reports."""
    with tempfile.NamedTemporaryFile(suffix=".h264") as file:
        file.write(stream)
        file.flush()
        result = subprocess.run(["ffmpeg", "-v", "error", "-err_detect", "explode", "-i", file.name, "-f", "rawvideo",
                                 "-pix_fmt", "gray", "-"], capture_output=True, check=False)
    if result.returncode != 0 or result.stderr:
        raise RuntimeError(f"ffmpeg could not decode the clip: {result.stderr.decode(errors='replace')}")
    return len(result.stdout) // (WIDTH * HEIGHT)


def main() -> int:
    for module in (vorn_py_renderer, vorn_py_video_encoder, vorn_py_sdk):
        print(f"{module.__name__} {module.__version__}")
    stream = encode_clip()
    frames = decoded_frames(stream)
    print(f"encoded {FRAMES} frames of {WIDTH}x{HEIGHT} into {len(stream)} bytes of H.264; ffmpeg decoded {frames}")
    return 0 if frames == FRAMES else 1


if __name__ == "__main__":
    sys.exit(main())
