"""Frames from CUDA memory through the encoder, decoded again with PyAV."""

import numpy as np
import pytest

from encoder_support import bt601_luma, decode, encode, moving_pattern, nal_types, psnr

FRAMES = 30
GOP = 10
FORCED_IDR = 17


def encode_clip(encoders, width, height):
    """FRAMES frames of the moving pattern with an IDR forced at FORCED_IDR:
    the sources, each call's output and which calls were scheduled as IDR."""
    encoder = encoders.start(width, height, gopSize=GOP)
    assert encoder.max_buffer_size() == width * height * 3 // 2 + 4096
    sources, outputs, scheduled = [], [], []
    for t in range(FRAMES):
        if t == FORCED_IDR:
            encoder.force_next_frame_as_idr()
        scheduled.append(encoder.next_frame_is_idr())
        rgb = moving_pattern(width, height, t)
        sources.append(rgb)
        outputs.append(encode(encoder, encoders.frame(rgb)))
    return sources, outputs, scheduled


# 150 x 86: no multiple of 16 (the SPS crops), nor of 8 (the conversion's tiles).
@pytest.mark.parametrize("width, height", [(256, 256), (150, 86)])
def test_a_moving_clip_decodes_in_size_order_and_quality(encoders, width, height):
    sources, outputs, scheduled = encode_clip(encoders, width, height)
    # IDR at 0 and every GOP; forcing restarts the GOP.
    idr = [0, 10, FORCED_IDR, FORCED_IDR + GOP]
    assert [t for t, s in enumerate(scheduled) if s] == idr
    for t, out in enumerate(outputs):
        assert len(out) > 0, t
        # Exactly the IDR outputs begin with the parameter sets.
        assert nal_types(out) == ([7, 8, 5] if t in idr else [1]), t

    frames = decode(b"".join(outputs))
    assert len(frames) == FRAMES
    assert {(f.width, f.height) for f in frames} == {(width, height)}
    assert [t for t, f in enumerate(frames) if f.key_frame] == idr

    luma = [psnr(f.to_ndarray(format="yuv420p")[:height], bt601_luma(s)) for f, s in zip(frames, sources)]
    rgb = [psnr(f.to_ndarray(format="rgb24"), s) for f, s in zip(frames, sources)]
    print(f"{width}x{height}: luma PSNR min {min(luma):.2f} mean {np.mean(luma):.2f} dB, "
          f"RGB PSNR min {min(rgb):.2f} mean {np.mean(rgb):.2f} dB")
    assert min(luma) >= 40
    assert min(rgb) >= 30


def test_a_lower_bitrate_shrinks_the_frames(encoders):
    encoder = encoders.start(256, 256, gopSize=6)
    sizes = []
    for t in range(12):
        if t == 6:
            encoder.set_encoding_parameters(300_000, 30)
        sizes.append(len(encode(encoder, encoders.frame(moving_pattern(256, 256, t)))))
    assert all(sizes)
    # The same kind of frames (an IDR and five P frames) before and after.
    assert sum(sizes[6:]) * 2 < sum(sizes[:6]), sizes
    assert sizes[6] < sizes[0]
