"""The README's encoding example as a user runs it, with the validation layer
placed above the platform layer (so that it checks the encoder's video
commands, not what the emulation makes of them): on the platform layer's own
shape, and on two real drivers' shapes it can present, Intel's Mesa driver
(rate control DEFAULT and DISABLED only, no maximum bitrate, input read in
32 x 32 blocks) and AMD's (an encode queue family without transfers, the DPB
in one image). Every clip decodes whole, and neither the validation layer nor
the emulation reports anything."""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from encoder_support import decode

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "renderer"))
from renderer_support import validated_instance_layers  # noqa: E402

TOOLS = pathlib.Path(__file__).resolve().parents[3] / "tools"

# The README's example, writing into the directory given, then saying how
# many bytes each frame took.
EXAMPLE = """
    import json
    import sys
    import numpy as np
    import vorn_py_video_encoder as ve
    from cuda_memory import CudaMemory

    params = ve.VideoEncoderStartupParams()
    params.frameWidth, params.frameHeight = 256, 128
    params.frameRate, params.gopSize = 30, 30    # an IDR picture every 30 frames
    encoder = ve.GPUVideoEncoder()
    encoder.startup(params)                      # a failed start-up is logged: max_buffer_size() is then 0

    cuda = CudaMemory()
    frame = cuda.alloc(256 * 128 * 3)            # sRGB RGB8, rows packed
    out = np.empty(encoder.max_buffer_size(), np.uint8)
    lengths = []
    with open(sys.argv[1] + "/clip.h264", "wb") as stream:  # Annex B, SPS and PPS ahead of every IDR picture
        for t in range(60):
            cuda.upload(frame, np.full((128, 256, 3), (4 * t, 128, 255 - 4 * t), np.uint8))
            if t == 45:
                encoder.set_encoding_parameters(2_000_000, 30)  # bits per second, frames per second
            length = encoder.encode_frame_srgb_to_cpu(frame, out.ctypes.data)
            lengths.append(length)
            stream.write(out[:length].tobytes())
    cuda.free(frame)
    encoder.shutdown()
    print("LENGTHS", json.dumps(lengths), flush=True)
"""


def run_example(directory, shape):
    env = dict(os.environ, PYTHONUNBUFFERED="1", PYTHONPATH=os.pathsep.join(filter(None, [str(TOOLS), os.environ.get("PYTHONPATH")])))
    env["VK_INSTANCE_LAYERS"] = validated_instance_layers(env)
    env["VK_LAYER_ENABLES"] = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"
    if shape is None:
        env.pop("VORN_VIDEO_EMULATION_SHAPE", None)
    else:
        env["VORN_VIDEO_EMULATION_SHAPE"] = shape
    return subprocess.run([sys.executable, "-c", textwrap.dedent(EXAMPLE), str(directory)], env=env, capture_output=True,
                          text=True, timeout=600)


@pytest.mark.parametrize("shape", [None, "intel", "amd"], ids=["own shape", "Intel's shape", "AMD's shape"])
def test_the_readme_example_encodes_every_frame_cleanly(tmp_path, shape):
    result = run_example(tmp_path, shape)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    assert "Validation Error" not in output, output
    assert "[vorn video emulation]" not in output, output
    assert "leak" not in output.lower(), output
    lengths = next(line for line in result.stdout.splitlines() if line.startswith("LENGTHS "))
    assert all(length > 0 for length in json.loads(lengths.split(" ", 1)[1])), output
    frames = decode((tmp_path / "clip.h264").read_bytes())
    assert len(frames) == 60
    assert {(f.width, f.height) for f in frames} == {(256, 128)}
    assert [t for t, f in enumerate(frames) if f.key_frame] == [0, 30]
    if shape == "intel":
        # The driver's default rate control takes no bitrate: one warning says so.
        assert output.count("The device offers neither constant nor variable bitrate control") == 1, output
