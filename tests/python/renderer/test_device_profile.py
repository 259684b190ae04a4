"""The main job's sample scene in every render mode on the device the
environment presents: the machine's own, or a smaller one that the limits
layer makes of it under VORN_DEVICE_PROFILE (tools/run-device-profile). Each
mode draws the scene, or is refused at start-up, or its scene at load, with a
message naming what the device lacks; never a frame of one colour or no
frame as success, never a validation error or an assertion on the way."""

import os
import re

from renderer_support import run_scenario

# What a refusal says the device lacks, as the graphics layer words it.
DEVICE_LACKS = re.compile(r"(needs \w+, which the device does not offer"
                          r"|runs groups of \d+ invocations, more than the device runs \(\d+"
                          r"|declares \d+ bytes of shared memory, more than the device has \(\d+\)"
                          r"|binds \d+ [\w ]+, more than the device allows a stage \(\d+\)"
                          r"|uses \d+ descriptor sets, more than the device binds \(\d+\)"
                          r"|more than one storage binding of the device covers \(\d+\)"
                          r"|The device has no ray tracing)")
SCENE_REFUSED = re.compile(r"\[ERROR\]\[Renderer\] The scene's [\w -]+ cannot be (?:built|drawn) on this device; "
                           r"the scene is not loaded\. (.*)")


def test_every_mode_of_the_sample_scene_draws_or_is_refused_for_what_the_device_lacks(tmp_path):
    result, output = run_scenario("device_modes", tmp_path)
    assert "ASSERT_FAILURE" not in output and "Assertion failed" not in output, output
    smaller = bool(os.environ.get("VORN_DEVICE_PROFILE"))
    scene_refusals = [match.group(1) for match in SCENE_REFUSED.finditer(output)]
    assert len(result) == 4, result
    for mode, outcome in result.items():
        if "startup" in outcome:
            assert smaller, f"{mode} was refused by the machine's own device: {outcome}"
            assert "cannot run on this device" in outcome["startup"] or "too large for this device" in outcome["startup"], outcome
            assert DEVICE_LACKS.search(outcome["startup"]), outcome
        elif not outcome["loaded"]:
            assert smaller, f"the sample scene did not load in {mode} on the machine's own device: {output}"
            assert scene_refusals and all(DEVICE_LACKS.search(reason) for reason in scene_refusals), output
        else:
            frame = outcome["frame"]
            assert frame is not None, f"{mode} loaded the scene and drew no frame: {output}"
            assert frame["shape"] == [96, 128, 3] and frame["std"] > 1, (mode, frame)
