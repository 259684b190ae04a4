"""The README's Python examples, run as written: each in a child interpreter
of its own, in the order they appear, in one scratch directory (later ones
read what earlier ones wrote), with the validation layer on, as the README
says to run them. The one-line rotation that undoes the import turn is
checked on a mesh file of each up axis."""

import os
import pathlib
import subprocess
import sys
import textwrap

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE / "renderer"))

from renderer_support import check_clean, validation_env  # noqa: E402


def code_blocks():
    """(heading, text) of every indented block of the README, under the
    heading it follows."""
    heading, block, blocks = None, None, []
    for line in ROOT.joinpath("README.md").read_text().splitlines() + ["end"]:
        if block is not None and (line.startswith("    ") or not line.strip()):
            block.append(line[4:])
            continue
        if block is not None:
            blocks.append((heading, textwrap.dedent("\n".join(block)).strip() + "\n"))
            block = None
        if line.startswith("#"):
            heading = line.lstrip("#").strip()
        elif line.startswith("    ") and line.strip():
            block = [line[4:]]
    return blocks


def examples():
    return [(heading, text) for heading, text in code_blocks() if text.startswith(("import ", "from "))]


def run(code, directory):
    env = validation_env(PYTHONPATH=os.pathsep.join(filter(None, [os.environ.get("PYTHONPATH"), str(ROOT / "tools")])))
    return subprocess.run([sys.executable, "-c", code], cwd=directory, env=env, capture_output=True, text=True,
                          timeout=900)


def test_every_example_runs_as_written_and_prints_what_it_says(tmp_path):
    found = examples()
    assert [heading for heading, _ in found] == ["Authoring a scene with the SDK", "Rendering from Python",
                                                 "Conventions", "Conventions", "Encoding video"]
    printed = []
    for heading, code in found:
        result = run(code, tmp_path)
        output = result.stdout + result.stderr
        assert result.returncode == 0, f"{heading}:\n{code}\n{output}"
        check_clean(output)
        assert "[ERROR]" not in output, f"{heading}:\n{output}"
        printed.append([line for line in result.stdout.splitlines() if not line.startswith("[")])
    sdk_example, render_example, profile_example, urdf_example, encode_example = printed
    assert len(render_example) == 1 and render_example[0].startswith("torch.Size([96, 128, 3]) torch.uint8 ")
    assert urdf_example == ["True 50 upper", "True True", "True [0.0, 0.1, 0.0]"]
    assert sdk_example == profile_example == encode_example == []
    assert (tmp_path / "clip.h264").stat().st_size > 0 and (tmp_path / "unit_exposure.json").is_file()


def test_the_rotation_that_undoes_the_import_turn_restores_a_files_own_axes(tmp_path):
    (line,) = [text for _, text in code_blocks() if text.startswith("instance.rotation =")]
    # A square in the file's z = 0 plane, right of its origin: x from 0.5 to 1.
    (tmp_path / "square.obj").write_text("v 0.5 -0.25 0\nv 1 -0.25 0\nv 1 0.25 0\nv 0.5 0.25 0\n"
                                         "f 1 2 3\nf 1 3 4\nf 1 3 2\nf 1 4 3\n")
    result = run(f"""
import math
import vorn_py_renderer as vr
import vorn_py_sdk as sdk

def scene(name, convert_axis, undo):
    sdk.startup()
    scene = sdk.SceneAsset()
    scene.instance_resize(1)
    instance = scene.get_instance(0)
    instance.type, instance.uuid, instance.name = sdk.EInstanceType.Mesh, 1, "square"
    instance.mesh_uri, instance.convertAxis = "square.obj", convert_axis
    if undo:
        exec({line!r}, {{"sdk": sdk, "math": math, "instance": instance}})
    scene.set_instance(0, instance)
    sdk.export_scene_file(name, scene)
    del scene, instance
    sdk.shutdown()
    return name

params = vr.BridgeStartupParams()
params.maxViewportWidth = params.maxViewportHeight = 32
params.renderMode = vr.ERenderMode.Debug
renderer = vr.VornRenderer()
renderer.startup(params)
# A Y-up file keeps the square upright, facing +z; a Z-up file lays it on the
# ground, facing +y. Each ray crosses the square where its own axes put it.
for convert_axis, origin, direction in ((False, (0.75, 0, 5), (0, 0, -1)), (True, (0.75, 5, 0), (0, -1, 0))):
    for undo in (False, True):
        assert renderer.load_scene_from_file(scene(f"scene{{int(convert_axis)}}{{int(undo)}}.json", convert_axis, undo))
        position = sdk.float3(0, 0, 0)
        hit = renderer.trace_ray(sdk.float3(*origin), sdk.float3(*direction), sdk.float2(0, 10), position,
                                 vr.SceneReference())
        print(convert_axis, undo, hit, [round(c, 3) for c in position] if hit else None)
        assert renderer.unload_scene()
renderer.shutdown()
""", tmp_path)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    check_clean(output)
    # A hit before any allocate_scene_buffers also logs, as the README says.
    assert output.count("[ERROR]") == output.count("[ERROR][VORN][ASSERT_FAILURE] Assertion failed: i < mSize") == 2
    assert [line for line in result.stdout.splitlines() if not line.startswith("[")] == [
        "False False False None", "False True True [0.75, 0.0, 0.0]",
        "True False False None", "True True True [0.75, 0.0, 0.0]"], output
