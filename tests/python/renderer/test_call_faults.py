"""The main job's sample scene, and the encoder of its clip, with one call of a
Vulkan command failing once (the limits layer's fail-call=NAME:K, under the
validation layer), beside a run without the failure: at a representative call
of each command that makes the engine's command buffers, views, fences,
descriptor sets, maps and submissions, in the phase it fails in, the step
refuses with an error line (start-up raises, the load returns False, the frame
is None, the pick raises), nothing crashes or is reported by validation, and
the same step done again gives what the run without the failure gave, byte
for byte. tools/call_faults.py sweeps every call of every command by hand."""

import concurrent.futures
import subprocess
import sys

import numpy as np
import pytest

from renderer_support import TOOLS, check_clean

sys.path.insert(0, str(TOOLS))
import allocation_faults  # noqa: E402
import call_faults  # noqa: E402
import main_job  # noqa: E402

# (command, phase of the run, the step that meets it[, "last" for its last
# call in the phase rather than its first, or the call's index from 0]).
# The load's last map and submission are its scene's own; its views and
# descriptor sets, and its earlier maps and submissions, are its textures'
# and environment map's, which the load goes on without, each named by an
# error line (a texture's placeholder drawn instead), as when their memory
# could not be had.
RENDERER_POINTS = [
    ("vkCreateFence", "startup", "startup"),
    ("vkCreateCommandPool", "startup", "startup"),
    ("vkAllocateCommandBuffers", "startup", "startup"),
    # Start-up's second is the texture processor's: without it every
    # environment map would be refused, so start-up is.
    ("vkAllocateCommandBuffers", "startup", "startup", 1),
    ("vkCreateImageView", "startup", "startup"),
    ("vkMapMemory", "startup", "startup"),
    ("vkQueueSubmit", "startup", "startup"),
    # The last module of start-up is picking's: a renderer whose picks
    # could only answer misses does not start.
    ("vkCreateShaderModule", "startup", "startup", "last"),
    ("vkMapMemory", "load", "load", "last"),
    ("vkQueueSubmit", "load", "load", "last"),
    ("vkBeginCommandBuffer", "frame", "frame"),
    ("vkEndCommandBuffer", "frame", "frame"),
    # The load makes the images its frames draw with: its last view is theirs.
    ("vkCreateImageView", "load", "load", "last"),
    ("vkQueueSubmit", "frame", "frame"),
    ("vkQueueSubmit", "pick", "pick"),
    ("vkMapMemory", "pick", "pick"),
]
# The first frame's recordings: the colour conversion's and the encode's,
# whose failure must leave the session's rate control as the device has it.
ENCODER_POINTS = [("vkBeginCommandBuffer", 0), ("vkBeginCommandBuffer", 1), ("vkEndCommandBuffer", 1)]


def encoder_submission_points(per_frame):
    """The first frame's encode submissions, between the colour conversion's
    and the read-back's: one where the device codes a frame whole, two where
    it codes it in parts (the video emulation does), and then the wait for
    its first part. Refused, they must leave the session's coding state the
    same by every account and the fence they name free for the next."""
    points = [("vkQueueSubmit", index) for index in range(1, per_frame - 1)]
    return points + ([("vkWaitForFences", 1)] if per_frame >= 4 else [])


def encoder_frame_submissions(calls):
    """The encoder run's frame submissions, and how many each frame makes."""
    submissions = sorted(k for k, where in calls["vkQueueSubmit"].items() if where == "frame")
    return submissions, len(submissions) // call_faults.ENCODER_FRAMES


def call_in(calls, name, phase, which="first"):
    """The first, last or which-th (from 0) call of name in phase."""
    ks = sorted(k for k, where in calls[name].items() if where == phase)
    if isinstance(which, int):
        return ks[which]
    return ks[0] if which == "first" else ks[-1]


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    return allocation_faults.write_scene(tmp_path_factory.mktemp("call_faults"))


@pytest.mark.sweep
def test_a_failed_call_is_refused_by_name_and_the_step_done_again_draws_as_without_it(scene):
    expected, calls = call_faults.reference("renderer", scene)
    points = []
    for name, phase, step, *which in RENDERER_POINTS:
        assert any(where == phase for where in calls[name].values()), f"{name} is not called in {phase}: {dict(calls[name])}"
        points.append((name, call_in(calls, name, phase, *which), step))
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda point: call_faults.run_child("renderer", scene, f"fail-call={point[0]}:{point[1]}"), points))
    for (name, k, step), (result, output, code) in zip(points, runs):
        where = f"call {k} of {name} ({step}) failing"
        assert code == 0 and result is not None, f"{where}: exit status {code}\n{output}"
        check_clean(output)
        verdict, why = call_faults.judge(result, output, code, expected, name, k)
        assert verdict == "recovered", f"{where}: {verdict}: {why}\n{output}"
        # The step that met it said so, and was done again.
        assert any(refusal.startswith(step + ":") for refusal in result["refused"]), f"{where}: {result['refused']}\n{output}"


@pytest.mark.sweep
def test_a_top_level_whose_instances_could_not_be_written_is_refused_at_load_and_loads_again(scene):
    # The map right after the load's last structure is made writes the top
    # level's instances: a build over them unwritten would read no structure.
    expected, _ = call_faults.reference("renderer", scene)
    _, traced, _ = call_faults.run_child("renderer", scene, "trace-calls")
    sequence = [(name, k) for name, k, phase in call_faults.traced_sequence(traced) if phase == "load"]
    last = max(i for i, (name, _) in enumerate(sequence) if name == "vkCreateAccelerationStructureKHR")
    k = next(k for name, k in sequence[last:] if name == "vkMapMemory")
    result, output, code = call_faults.run_child("renderer", scene, f"fail-call=vkMapMemory:{k}")
    assert code == 0 and result is not None, f"exit status {code}\n{output}"
    check_clean(output)
    assert "could not make the instances of the top-level acceleration structure" in output, output
    verdict, why = call_faults.judge(result, output, code, expected, "vkMapMemory", k)
    assert verdict == "recovered", f"{verdict}: {why}\n{output}"
    assert result["refused"] == ["load: refused"], result["refused"]


@pytest.mark.sweep
def test_an_encoder_whose_first_frame_failed_encodes_it_again_as_without_the_failure(scene):
    expected, calls = call_faults.reference("encoder", scene)
    _, per_frame = encoder_frame_submissions(calls)
    assert per_frame >= 3, dict(calls["vkQueueSubmit"])
    chosen = ENCODER_POINTS + encoder_submission_points(per_frame)
    points = [(name, sorted(k for k, where in calls[name].items() if where == "frame")[index]) for name, index in chosen]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda point: call_faults.run_child("encoder", scene, f"fail-call={point[0]}:{point[1]}"), points))
    for (name, k), (result, output, code) in zip(points, runs):
        where = f"call {k} of {name} failing"
        assert code == 0 and result is not None, f"{where}: exit status {code}\n{output}"
        check_clean(output)
        verdict, why = call_faults.judge(result, output, code, expected, name, k)
        assert verdict == "recovered", f"{where}: {verdict}: {why}\n{output}"
        assert result["refused"] == ["frame"], f"{where}: {result['refused']}\n{output}"


@pytest.mark.sweep
def test_a_fence_the_encoder_could_not_reset_never_lets_a_frame_be_read_before_its_work_ran(scene):
    # A fence left signalled would let a later wait end at once, and the
    # frame's bytes be read before its commands ran: each reset of a frame
    # failing once, side by side, must give the frames of the run without it.
    expected, calls = call_faults.reference("encoder", scene)
    ks = sorted(k for k, where in calls["vkResetFences"].items() if where == "frame")
    assert ks, dict(calls["vkResetFences"])
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(lambda k: call_faults.run_child("encoder", scene, f"fail-call=vkResetFences:{k}"), ks))
    for k, (result, output, code) in zip(ks, runs):
        assert code == 0 and result is not None, f"call {k} of vkResetFences failing: exit status {code}\n{output}"
        check_clean(output)
        verdict, why = call_faults.judge(result, output, code, expected, "vkResetFences", k)
        assert verdict == "recovered", f"call {k} of vkResetFences failing: {verdict}: {why}\n{output}"


def decoded_luma(stream_path):
    """The luma planes ffmpeg decodes from an Annex B file, failing on any
    error it reports."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-err_detect", "explode", "-i", str(stream_path), "-f", "rawvideo",
                             "-pix_fmt", "gray", "-"], capture_output=True, check=False)
    assert result.returncode == 0 and not result.stderr, result.stderr.decode(errors="replace")
    return np.frombuffer(result.stdout, np.uint8).reshape(-1, main_job.HEIGHT, main_job.WIDTH)


@pytest.mark.sweep
def test_the_frame_after_one_the_encoder_refused_is_an_idr_picture_and_the_stream_decodes_as_with_that_rule(scene, tmp_path):
    # The rule without failures: an IDR picture at frame 1.
    same_rule = tmp_path / "same_rule.h264"
    result, output, code = call_faults.run_child("encoder", scene, "trace-calls", idr_at=1, stream=same_rule)
    assert code == 0 and result is not None and not result["refused"], output
    calls = call_faults.traced_calls(output)
    submissions, per_frame = encoder_frame_submissions(calls)
    assert per_frame * call_faults.ENCODER_FRAMES == len(submissions) and per_frame >= 3, submissions
    expected = decoded_luma(same_rule)
    assert len(expected) == call_faults.ENCODER_FRAMES
    # Frame 1's submissions: its encode refused (whole, or its last part,
    # whose first part ran and is put back: nothing of the frame was coded),
    # then its coded bytes' read-back refused (the device coded the frame,
    # its rate control saw it, the caller never had it).
    encode, read_back = submissions[2 * per_frame - 2], submissions[2 * per_frame - 1]
    for which, k, identical in [("encode", encode, True), ("read-back", read_back, False)]:
        path = tmp_path / f"{which}.h264"
        result, output, code = call_faults.run_child("encoder", scene, f"fail-call=vkQueueSubmit:{k}", stream=path)
        where = f"frame 1's {which} refused (call {k} of vkQueueSubmit)"
        assert code == 0 and result is not None, f"{where}: exit status {code}\n{output}"
        check_clean(output)
        assert f"call {k} of vkQueueSubmit fails" in output, f"{where}: not reached\n{output}"
        assert result["refused"] == ["frame"] and None not in result["frames"], f"{where}: {result}\n{output}"
        assert "The next frame is an IDR frame." in output, output
        if identical:
            assert path.read_bytes() == same_rule.read_bytes(), f"{where}: the stream differs from the run with an IDR at frame 1"
        decoded = decoded_luma(path)
        assert len(decoded) == len(expected), f"{where}: {len(decoded)} frames decoded"
        for t, (got, want) in enumerate(zip(decoded, expected)):
            mse = np.mean((got.astype(np.float64) - want) ** 2)
            assert mse == 0 or 10 * np.log10(255.0 ** 2 / mse) >= 35, f"{where}: frame {t} decodes far from the rule's"


@pytest.mark.sweep
def test_descriptor_sets_a_pool_could_not_give_leave_nothing_drawn_from_sets_nothing_wrote(scene):
    expected, calls = call_faults.reference("renderer", scene)
    sets = calls["vkAllocateDescriptorSets"]
    startup = sorted(k for k, where in sets.items() if where == "startup")
    load = sorted(k for k, where in sets.items() if where == "load")
    assert startup and load, dict(sets)
    # A pool run out, and one too fragmented: at the load's first and last
    # set, which its environment map's convolutions record with (the load
    # goes on without the map, named by an error line, as when its memory
    # could not be had), and at start-up's last, the first set of picking's
    # pipeline, which the pick's recording makes again.
    cases = [(k, why) for k in (load[0], load[-1], startup[-1]) for why in ("VK_ERROR_OUT_OF_POOL_MEMORY", "VK_ERROR_FRAGMENTED_POOL")]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda case: call_faults.run_child(
            "renderer", scene, f"fail-call=vkAllocateDescriptorSets:{case[0]}:{case[1]}"), cases))
    for (k, why), (result, output, code) in zip(cases, runs):
        where = f"call {k} of vkAllocateDescriptorSets ({sets[k]}) failing with {why}"
        assert code == 0 and result is not None, f"{where}: exit status {code}\n{output}"
        check_clean(output)
        assert f"call {k} of vkAllocateDescriptorSets fails with {why}" in output, f"{where}: not reached\n{output}"
        assert "Descriptor sets could not be allocated" in output, f"{where}: not reported\n{output}"
        verdict, reason = call_faults.judge(result, output, code, expected, "vkAllocateDescriptorSets", k)
        if sets[k] == "load":
            # Left out of the load, the environment map is built again when
            # the scene is loaded again: nothing stays cached as failed.
            assert verdict in ("recovered", "left-out"), f"{where}: {verdict}: {reason}\n{output}"
            assert allocation_faults.LEFT_OUT.search(output), f"{where}: the environment map is not named\n{output}"
        else:
            assert verdict == "recovered" and not result["refused"], f"{where}: {verdict}: {reason}\n{output}"
