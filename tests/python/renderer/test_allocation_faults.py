"""The main job's sample scene with one device-memory allocation failing, as
a GPU out of memory fails it (the limits layer's fail-allocation=K, under the
validation layer): at a representative allocation of start-up, of the load
and of the first frame, in every render mode, start-up raises, the load
returns False or the frame is None, each with an error line, and nothing
crashes, hangs or is reported by validation. tools/allocation_faults.py
sweeps every allocation by hand; the devices that run out of memory or of
allocations are the last two tests."""

import concurrent.futures
import json
import re
import sys

import pytest

from renderer_support import TOOLS, check_clean

sys.path.insert(0, str(TOOLS))
import allocation_faults  # noqa: E402


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """The sample scene, and per render mode the allocations of a run
    without failures by phase (the load makes the images its mode's frames
    draw with)."""
    scene = allocation_faults.write_scene(tmp_path_factory.mktemp("allocation_faults"))
    phases, first = {}, {}
    for mode in allocation_faults.MODES:
        result, output, code = allocation_faults.run_child(mode, scene, "trace-allocations")
        assert code == 0 and result is not None and result["loaded"] and None not in result["frames"], output
        phases[mode] = allocation_faults.allocation_phases(output)
        first[mode] = {}
        for k, phase in sorted(phases[mode].items()):
            first[mode].setdefault(phase, k)
        assert {"startup", "load", "frame"} <= set(first[mode]), phases[mode]
    return scene, phases, first


@pytest.mark.sweep
def test_a_failed_allocation_at_start_up_load_or_the_first_frame_is_refused_by_name(sample):
    scene, phases_of, first_of = sample
    # The last allocation of start-up (the colour buffer frames reach CUDA
    # through) and of the load (the images of the mode's frames), and the
    # first of the frame.
    cases = []
    for mode in allocation_faults.MODES:
        first = first_of[mode]
        loads = [k for k, phase in phases_of[mode].items() if phase == "load"]
        cases += [(mode, k) for k in (first["load"] - 1, max(loads), first["frame"])]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda case: allocation_faults.run_child(case[0], scene, f"fail-allocation={case[1]}"), cases))
    for (mode, k), (result, output, code) in zip(cases, runs):
        phases = phases_of[mode]
        where = f"{mode} with allocation {k} ({phases[k]}) failing"
        assert code == 0 and result is not None, f"{where}: exit status {code}\n{output}"
        check_clean(output)
        assert f"vkAllocateMemory {k} fails" in output, f"{where}: the failure was not reached\n{output}"
        refused = {"startup": "startup" in result, "load": result.get("loaded") is False,
                   "frame": result.get("loaded") and result["frames"][0] is None}
        assert refused[phases[k]], f"{where}: not refused where it failed: {json.dumps(result)[:300]}\n{output}"
        # An error of the engine's own, not only the graphics layer's assertion.
        assert re.search(r"^\[ERROR\]\[(?!VORN\])", output, re.MULTILINE), f"{where}: refused without an error line\n{output}"
        # The next frame draws again once memory is there.
        if phases[k] == "frame":
            assert result["frames"][1] is not None, f"{where}: the frame after it was not drawn either\n{output}"


def test_many_meshes_on_a_device_of_few_allocations_draw_as_on_the_machines_own(tmp_path):
    # Two allocations a mesh would pass the limit; shared blocks stay within it.
    scene = allocation_faults.write_many_meshes(tmp_path, 40)
    verdict, lines = allocation_faults.limited(scene, "max-allocations=100")
    assert verdict == "same", (verdict, lines)


def test_a_mesh_larger_than_the_device_local_heap_is_refused_naming_the_bound(tmp_path):
    scene = allocation_faults.write_large_mesh(tmp_path, 120_000)
    result, output, code = allocation_faults.run_scene(scene, "device-local-heap=16MiB")
    assert code == 0 and result is not None, output
    check_clean(output)
    assert result == {"loaded": False}, result
    # The heap's size, or the budget within it where the device reports one,
    # judged at upload; or, before that, the bytes the load decodes on the
    # host (an STL's facets while they are welded) against the same heap.
    assert re.search(r"The scene needs \d+ bytes of the device's memory heap \d+, more than the \d+ bytes left of its "
                     r"(budget|size) of 16777216 bytes|it would make more than 16777216 bytes of decoded content .*, the "
                     r"most the device's largest device-local heap holds", output), output


# Devices of few allocations around where the sample scene's load and its
# first frame meet the limit: each render mode's first frame makes its
# images and buffers of its own, a few to a dozen.
BAND_CASES = [("forward", n) for n in range(64, 83)] + \
    [(mode, n) for mode in allocation_faults.MODES if mode != "forward" for n in range(64, 86, 4)]


def test_a_device_of_few_allocations_loads_and_draws_the_scene_or_refuses_it_at_load(sample):
    scene = sample[0]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda case: allocation_faults.run_child(case[0], scene, f"max-allocations={case[1]}"), BAND_CASES))
    loaded = {mode: [] for mode, _ in BAND_CASES}
    for (mode, n), (result, output, code) in zip(BAND_CASES, runs):
        where = f"{mode} with maxMemoryAllocationCount {n}"
        assert code == 0 and result is not None and "startup" not in result, f"{where}: exit status {code}\n{output}"
        check_clean(output)
        if result["loaded"]:
            # Loaded, every frame is drawn: none meets the limit the load passed.
            assert None not in result["frames"] and len(result["frames"]) == allocation_faults.FRAMES, \
                f"{where}: loaded but a frame was not drawn\n{output}"
            loaded[mode].append(n)
        else:
            assert re.search(r"^\[ERROR\]\[Renderer\] The (scene|scene's frames) needs? \d+ memory allocations, more than the \d+ the "
                             r"device has left of its maxMemoryAllocationCount of %d; the scene is not loaded\.$|"
                             r"^\[ERROR\]\[Renderer\] The device could not make the images and buffers the scene's frames are "
                             r"drawn with \(Vulkan API: the (image|buffer) [^)]* cannot be allocated: the device already holds %d memory "
                             r"allocations, its maxMemoryAllocationCount\); the scene is not loaded\.$" % (n, n), output, re.MULTILINE), \
                f"{where}: refused without saying why\n{output}"
            # While the load only checks its frames, what it could not make is
            # named by the refusal alone, not by error lines of its own.
            for line in ("cannot be allocated", "Failed to allocate", "names a resource that was not made"):
                assert output.count(line) <= ("scene's frames are drawn with (" in output and line == "cannot be allocated"), \
                    f"{where}: '{line}' said beside the refusal\n{output}"
    for mode, counts in loaded.items():
        # The band holds both answers, and a device of more allocations
        # never refuses what one of fewer loaded.
        tried = [n for m, n in BAND_CASES if m == mode]
        assert counts and counts[0] > tried[0] and counts == tried[tried.index(counts[0]):], (mode, counts)


# Start-up, then the scene loaded, drawn and unloaded twice on one renderer.
RELOAD_CHILD = """
    import hashlib, json, sys
    sys.path.insert(0, {tools!r})
    import main_job
    import vorn_py_renderer as vr

    name, mode, view = next(entry for entry in main_job.RENDERS if entry[0] == "forward")
    params = vr.BridgeStartupParams()
    params.maxViewportWidth, params.maxViewportHeight = 128, 128
    params.renderMode, params.debugView = mode, view
    renderer = vr.VornRenderer()
    renderer.startup(params)
    out = {{"loaded": [], "frames": []}}
    for _ in range(2):
        loaded = renderer.load_scene_from_file({scene!r})
        out["loaded"].append(loaded)
        if loaded:
            renderer.set_env_map(0)
            renderer.update()
            image = renderer.render_frame(0)
            out["frames"].append(None if image is None else hashlib.sha256(image.numpy().tobytes()).hexdigest())
        renderer.unload_scene()
    renderer.shutdown()
    print("RESULT " + json.dumps(out), flush=True)
    """


def test_a_device_at_the_exact_allocation_count_of_a_load_loads_the_scene_again_after_unloading_it(sample):
    # What a load holds across loads (the interop indirection table) is
    # counted once: the second load of a device with just room for the first
    # is not refused for allocations the device already counts.
    scene = sample[0]

    def single_load(n):
        result, output, code = allocation_faults.run_child("forward", scene, f"max-allocations={n}")
        assert code == 0 and result is not None and "startup" not in result, f"{n}: exit status {code}\n{output}"
        return result["loaded"]

    # The fewest allocations a device may have for the scene to load.
    low, high = 48, 128
    assert not single_load(low) and single_load(high)
    while high - low > 1:
        middle = (low + high) // 2
        if single_load(middle):
            high = middle
        else:
            low = middle
    code = RELOAD_CHILD.format(tools=str(TOOLS), scene=scene)
    result, output, status = allocation_faults.run_code(code, f"max-allocations={high}", 300)
    where = f"maxMemoryAllocationCount {high}"
    assert status == 0 and result is not None, f"{where}: exit status {status}\n{output}"
    check_clean(output)
    assert result["loaded"] == [True, True], f"{where}: {result['loaded']}\n{output}"
    assert len(result["frames"]) == 2 and None not in result["frames"], f"{where}: a frame was not drawn\n{output}"
    assert result["frames"][1] == result["frames"][0], f"{where}: the scene loaded again draws otherwise"
