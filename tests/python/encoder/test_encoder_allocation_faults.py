"""The encoder of the main job's 320x240 clip with one device-memory
allocation failing, as a GPU out of memory fails it (the limits layer's
fail-allocation=K, under the validation layer): at allocations spread over
start-up, from its first (the blue-noise tables the asset database makes,
which the encoder never reads) through the global resources and the video
session to its last (the buffers frames come through from CUDA), start-up
fails with an error line saying what it could not make, max_buffer_size() is
0, nothing crashes or is reported by validation, and shutdown leaves nothing
behind. tools/allocation_faults.py encoder sweeps every allocation by hand."""

import concurrent.futures
import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "tools"))
import allocation_faults  # noqa: E402

# What the first and the last allocation of start-up make, by the error line
# the encoder writes when it is refused.
FIRST = r"startup: Start-up could not make the texture processor's blue-noise tables; the encoder does not start\."
LAST = r"startup: Failed to create the frame buffers or to share the input buffer with CUDA\."


@pytest.mark.sweep
def test_a_failed_allocation_at_start_up_fails_it_saying_why_and_shutdown_leaves_nothing():
    frames, phases = allocation_faults.encoder_reference()
    # Every allocation is start-up's: a frame makes none, so none can fail.
    assert set(phases.values()) == {"startup"}, phases
    ks = sorted(phases)
    # Its ends, and points a fifth of the way apart between them: the
    # texture processor's tables, the global resources, the video session
    # and the frame buffers each fall to one of them.
    points = sorted({ks[round(i * (len(ks) - 1) / 5)] for i in range(6)})
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda k: allocation_faults.run_encoder_child(f"fail-allocation={k}"), points))
    for k, (result, output, code) in zip(points, runs):
        where = f"allocation {k} of {len(phases)} failing"
        assert f"vkAllocateMemory {k} fails" in output, f"{where}: the failure was not reached\n{output}"
        verdict, reason = allocation_faults.judge_encoder(result, output, code, frames, phases[k])
        assert (verdict, reason) == ("ok", "start-up failed"), f"{where}: {verdict}: {reason}\n{output}"
        assert result["max_buffer_size"] == 0 and result["frames"] == [], result
        why = FIRST if k == ks[0] else LAST if k == ks[-1] else r"startup: "
        assert re.search(r"^\[ERROR\]\[GPUVideoEncoder\] " + why, output, re.MULTILINE), f"{where}: {output}"
