"""A device lost at representative queue submissions of the main job's scene,
as the limits layer loses it (device-lost-at-submit, the points of
tools/device_loss_sweep.py): at start-up, during the load and at each step of a
frame in Forward, at the frame's render in the other modes, and at the
encoder's start-up and each step of a frame. The call that meets the loss and
every later one raise RuntimeError saying the device was lost; nothing hands
back a frame, a loaded scene or a miss as if nothing had happened; shutdown
still works; and validation reports nothing but its bookkeeping of the
submission that never ran. The whole sweep, every submission of each mode,
runs by hand (tools/device_loss_sweep.py)."""

import json
import sys

import pytest

from renderer_support import TOOLS, run_on_profile

sys.path.insert(0, str(TOOLS))
import device_loss_sweep  # noqa: E402

POINTS = """
    import json, pathlib, sys
    sys.path.insert(0, {tools!r})
    import device_loss_sweep
    directory = pathlib.Path({directory!r})
    device_loss_sweep.write_scene(directory)
    print("RESULT " + json.dumps(device_loss_sweep.representative_points(directory)))
    """


@pytest.mark.sweep
def test_a_lost_device_raises_from_the_call_that_met_the_loss_on_and_hands_back_nothing(tmp_path):
    # Counting at launch stacks the limits layer; each point names its own loss.
    result = run_on_profile("count-submissions", POINTS.format(tools=str(TOOLS), directory=str(tmp_path)))
    output = result.stdout + result.stderr
    assert result.returncode == 0, output[-6000:]
    points = json.loads(next(line for line in result.stdout.splitlines() if line.startswith("RESULT "))[7:])
    planned = [(mode, step) for mode, steps in device_loss_sweep.REPRESENTATIVE for step, _ in steps]
    assert [(mode, step) for mode, step, *_ in points] == planned, points
    assert all(point > 0 for _, _, point, _, _ in points), points
    failed = [f"{mode} at submission {point} ({step}): {verdict}: {reason}" for mode, step, point, verdict, reason in points
              if verdict != "ok"]
    assert not failed, "\n".join(failed)
