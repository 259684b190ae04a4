"""The main job's sample scene in every render mode on a device smaller than
the machine's, as the limits layer presents it: each mode draws the scene,
or is refused at start-up, or its scene at load, with a message naming what
the device lacks; never a frame of one colour or no frame as success, never
a validation error or an assertion on the way. One test names its profiles;
the other takes the device the environment presents (the machine's own, or
the profile tools/run-device-profile sets, as CI does at the minimum
limits)."""

import json
import os
import re

import pytest

from renderer_support import HERE, check_clean, run_on_profile, run_scenario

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
MODES = ["forward", "fast_path_tracer", "reference_path_tracer", "debug_normal_ws"]


def check_modes(result, output, smaller):
    """Every mode drew a frame of the scene, or (on a smaller device only)
    was refused for what the device lacks."""
    assert "ASSERT_FAILURE" not in output and "Assertion failed" not in output, output
    scene_refusals = [match.group(1) for match in SCENE_REFUSED.finditer(output)]
    assert sorted(result) == sorted(MODES), result
    for mode, outcome in result.items():
        if "startup" in outcome:
            assert smaller, f"{mode} was refused by the machine's own device: {outcome}"
            assert DEVICE_LACKS.search(outcome["startup"]), outcome
        elif not outcome["loaded"]:
            assert smaller, f"the sample scene did not load in {mode} on the machine's own device: {output}"
            assert scene_refusals and all(DEVICE_LACKS.search(reason) for reason in scene_refusals), output
        else:
            frame = outcome["frame"]
            assert frame is not None, f"{mode} loaded the scene and drew no frame: {output}"
            assert frame["shape"] == [96, 128, 3] and frame["std"] > 1, (mode, frame)


def test_every_mode_of_the_sample_scene_draws_or_is_refused_for_what_the_device_lacks(tmp_path):
    result, output = run_scenario("device_modes", tmp_path)
    check_modes(result, output, smaller=bool(os.environ.get("VORN_DEVICE_PROFILE")))


ON_PROFILE = """
    import json, pathlib, sys
    sys.path.insert(0, {here!r})
    import renderer_scenarios
    print("RESULT " + json.dumps(renderer_scenarios.device_modes(pathlib.Path({directory!r}))))
    """
NO_16BIT_STORAGE = "needs storageBuffer16BitAccess, which the device does not offer"


@pytest.mark.parametrize("profile, startup, scene", [
    # The fast path tracer reads its environment tables as halves; the
    # environment maps are built as halves.
    ("no-16bit-storage",
     {"fast_path_tracer": "The render mode FastPathTracer cannot run on this device. The shader fpt_tile_cdf_1x " + NO_16BIT_STORAGE},
     "The shader radiance_map_2d " + NO_16BIT_STORAGE),
    # Every mode binds more storage buffers a stage than the 4 there are, or
    # runs larger groups than 128 invocations.
    ("minimum-limits",
     {"forward": "The render mode Forward cannot run on this device. The shader batch_arguments.comp runs groups of 256 "
                 "invocations, more than the device runs (128",
      "fast_path_tracer": "The render mode FastPathTracer cannot run on this device. The shader batch_arguments.comp runs groups",
      "reference_path_tracer": "The render mode RefPathTracer cannot run on this device. The pipeline reference.rgen binds",
      "debug_normal_ws": "The render mode Debug cannot run on this device. The pipeline debug_view.frag binds 6 storage buffers"},
     None),
], ids=["without 16-bit storage", "at the minimum limits"])
def test_a_smaller_device_refuses_at_start_up_or_load_naming_what_it_lacks(tmp_path, profile, startup, scene):
    result = run_on_profile(profile, ON_PROFILE.format(here=str(HERE), directory=str(tmp_path)))
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    check_clean(output)
    modes = json.loads(next(line for line in result.stdout.splitlines() if line.startswith("RESULT "))[7:])
    check_modes(modes, output, smaller=True)
    for mode, outcome in modes.items():
        if mode in startup:
            assert outcome.get("startup", "").startswith("VornRenderer.startup: the renderer did not start: startup: " + startup[mode]), \
                outcome
        else:
            assert outcome == {"loaded": False}, outcome
    if scene is not None:
        assert output.count("The scene's environment maps cannot be built on this device; the scene is not loaded. " + scene) == \
            4 - len(startup), output
