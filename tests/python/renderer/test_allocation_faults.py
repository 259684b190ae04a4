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
    """The sample scene, and the allocations of a run without failures by
    phase (start-up and the load make the same ones in every mode)."""
    scene = allocation_faults.write_scene(tmp_path_factory.mktemp("allocation_faults"))
    result, output, code = allocation_faults.run_child("forward", scene, "trace-allocations")
    assert code == 0 and result is not None and result["loaded"] and None not in result["frames"], output
    phases = allocation_faults.allocation_phases(output)
    first = {}
    for k, phase in sorted(phases.items()):
        first.setdefault(phase, k)
    assert {"startup", "load", "frame"} <= set(first), phases
    return scene, phases, first


@pytest.mark.sweep
def test_a_failed_allocation_at_start_up_load_or_the_first_frame_is_refused_by_name(sample):
    scene, phases, first = sample
    loads = [k for k, phase in phases.items() if phase == "load"]
    # The last allocation of start-up (the colour buffer frames reach CUDA
    # through) and of the load (the scene's own objects), and the first of
    # the frame.
    points = [first["load"] - 1, max(loads), first["frame"]]
    cases = [(mode, k) for mode in allocation_faults.MODES for k in points]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = list(pool.map(lambda case: allocation_faults.run_child(case[0], scene, f"fail-allocation={case[1]}"), cases))
    for (mode, k), (result, output, code) in zip(cases, runs):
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
