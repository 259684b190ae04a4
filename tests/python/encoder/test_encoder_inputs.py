"""Addresses the encoder must refuse before it reads or writes through them."""

import numpy as np
import pytest

from encoder_support import encode, moving_pattern

W, H = 64, 48
FRAME_BYTES = W * H * 3


_host = np.zeros(FRAME_BYTES, np.uint8)


def host_array(encoders):
    return _host.ctypes.data


def short_block(encoders):
    return encoders.frame(np.zeros(FRAME_BYTES - 1, np.uint8))


def past_its_block(encoders):
    return encoders.frame(np.zeros(FRAME_BYTES, np.uint8)) + 4


# name: (input address maker, output address maker (None: a good address for
# both), the exception, the argument its message names)
CASES = {
    "numpy address": (host_array, None, ValueError, "input_cuda_ptr"),
    "CUDA block too short": (short_block, None, ValueError, "input_cuda_ptr"),
    "pointer past its block": (past_its_block, None, ValueError, "input_cuda_ptr"),
    "null output": (None, lambda e: 0, ValueError, "output_cpu_ptr"),
    "float input": (lambda e: 1.5, None, TypeError, None),
    "str input": (lambda e: "0x1000", None, TypeError, None),
    "float output": (None, lambda e: 4096.0, TypeError, None),
    "str output": (None, lambda e: "out", TypeError, None),
    "negative input": (lambda e: -8, None, TypeError, None),
}


@pytest.mark.parametrize("name", CASES)
def test_bad_addresses_raise_and_encode_nothing(encoders, name):
    make_input, make_output, exception, text = CASES[name]
    # GOP 2: after the first frame the next one is a P frame, so any frame
    # encoded by mistake would make the one after it an IDR.
    encoder = encoders.start(W, H, gopSize=2)
    good = encoders.frame(moving_pattern(W, H, 0))
    assert len(encode(encoder, good)) > 0
    assert encoder.next_frame_is_idr() is False
    out = np.zeros(encoder.max_buffer_size(), np.uint8)
    source = make_input(encoders) if make_input else good
    target = make_output(encoders) if make_output else out.ctypes.data
    with pytest.raises(exception, match=text):
        encoder.encode_frame_srgb_to_cpu(source, target)
    assert encoder.next_frame_is_idr() is False
    assert not out.any()
    # The encoder carries on with good addresses.
    assert len(encode(encoder, good)) > 0
    assert encoder.next_frame_is_idr() is True
