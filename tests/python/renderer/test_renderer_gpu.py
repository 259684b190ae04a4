"""The renderer module on the GPU: every render mode, a physics loop driving
rigid bodies, a cloth and cameras through CUDA buffers, frames as tensors,
picking, and bad inputs, each scenario in a child process of its own."""

import numpy as np
import pytest

from renderer_support import check_clean, run_python, run_scenario


def close(a, b, tolerance=1):
    return np.abs(np.array(a) - np.array(b)).max() <= tolerance


def test_debug_albedo_is_the_material_colour_and_normals_tell_the_faces_apart(tmp_path):
    result, _ = run_scenario("debug_channels", tmp_path)
    albedo, normals = result["Albedo"], result["NormalWS"]
    assert albedo["shape"] == [48, 64, 3]
    assert albedo["left"] == albedo["right"] == result["expected_albedo"]
    assert albedo["corner"] == [0, 0, 0]
    # The box turned 45 degrees about y: its faces point at (-s, 0, s) and (s, 0, s), s = sqrt(1/2).
    s = 0.5 ** 0.5
    encode = [round((c * 0.5 + 0.5) * 255) for c in (-s, 0, s)]
    assert close(normals["left"], encode)
    assert close(normals["right"], [encode[2], encode[1], encode[2]])


def test_forward_outlines_lie_within_a_pixel_of_the_exact_shapes(tmp_path):
    result, _ = run_scenario("forward_silhouettes", tmp_path)
    assert result["shape"] == [64, 96, 3]
    for shape in ("red", "green"):
        assert result[shape]["area"] > 150 and result[shape]["off_edge"] == 0, result
    # Unit exposure, no tone mapping: the emission is the byte, and nothing
    # lights the black around the shapes.
    assert result["inside"] == [[255, 0, 0], [0, 255, 0]]
    assert result["background"] == 0


def test_path_tracers_lose_a_white_sphere_in_a_uniform_environment(tmp_path):
    result, _ = run_scenario("furnace", tmp_path)
    for mode in ("FastPathTracer", "RefPathTracer"):
        white, grey, background = result[mode]["white"], result[mode]["grey"], result[mode]["background"]
        assert background == [255, 255], mode
        assert white[0] > 248 and white[1] >= 225, (mode, white)
        # One bounce off a convex sphere: its albedo times the environment.
        assert abs(grey - result["expected_grey"]) <= 4, (mode, grey)


def test_no_pixel_is_black_where_surfaces_meet_and_the_reference_is_lit(tmp_path):
    result, _ = run_scenario("seams", tmp_path)
    assert result["sample"]["lit"] > 128 * 96 // 2 and result["box"]["lit"] > 128 * 128 * 0.9, result
    for scene in ("sample", "box"):
        for mode in ("Forward", "FastPathTracer"):
            assert result[scene][mode] == [], (scene, mode, result[scene][mode][:20])


def test_a_physics_loop_drives_bodies_and_a_cloth_through_cuda_buffers(tmp_path):
    result, output = run_scenario("drive", tmp_path)
    steps = result["steps"]
    # The mover's image moves in equal steps (the same depth throughout);
    # the static box stays; the cloth rises in equal steps.
    red_x = [s["red"][0] for s in steps]
    step = (red_x[-1] - red_x[0]) / (len(red_x) - 1)
    assert step > 3
    assert all(abs(x - (red_x[0] + i * step)) <= 1 for i, x in enumerate(red_x)), red_x
    assert all(abs(s["red"][1] - steps[0]["red"][1]) <= 0.5 for s in steps)
    assert all(s["green"] == steps[0]["green"] for s in steps)
    blue_y = [s["blue"][1] for s in steps]
    rise = (blue_y[0] - blue_y[-1]) / (len(blue_y) - 1)
    assert rise > 2
    assert all(abs(y - (blue_y[0] - i * rise)) <= 1 for i, y in enumerate(blue_y)), blue_y
    # Device to device only: five arrays in, the frame out.
    assert all(c == {"htod": 0, "dtoh": 0, "dtod": 6} for c in result["copies"]), result["copies"]
    picked, uuid, position = result["pick"]
    assert picked and uuid == 101 and abs(position[2] + 5.6) < 1e-3
    traced, uuid, position = result["trace"]
    assert traced and uuid == 102 and close(position, [1.5, -1, -5.6], 1e-3)
    assert result["hidden"] == 0 and result["shown"] > 100
    # After a new allocation the old addresses are not copied from.
    assert result["stale_update"] is False
    assert "GPUBridge: Invalid rigid geometry pointers." in output
    assert result["green_moved"][1] < steps[0]["green"][1] - 10


def test_cameras_of_different_sizes_give_frames_of_their_own_size(tmp_path):
    result, _ = run_scenario("cameras", tmp_path)
    assert result["shapes"] == [[64, 64, 3], [32, 48, 3], [40, 16, 3]]
    assert result["same"] and result["survives"]
    # Camera 1 was turned away from the box; camera 0 still sees it.
    assert result["lit"][0] > 0 and result["lit"][1] == 0
    assert result["main"]


def test_bad_inputs_are_refused_with_their_reasons(tmp_path):
    result, output = run_scenario("bad_inputs", tmp_path)
    assert (result["missing"], result["broken_json"], result["second_load"]) == (False, False, False)
    assert result["urdf"] == "unexpected end of data at byte 95"
    assert result["unknown_camera"] == result["unknown_pick"] == "IndexError"
    assert (result["env_map"], result["deform_range"]) == (False, False)
    assert result["refused"] == dict.fromkeys(result["refused"], False)
    assert result["update_after"] is True
    assert result["after_shutdown"] == [False, None, False]
    for message in (
            "GPUBridge: render_frame: Invalid camera index 7, only 1 cameras in the scene.",
            "GPUBridge: Scene structure has changed, re-allocation required.",
            "Inconsistency detected in rigid geometries.",
            "update_scene_buffers: rigidGeomPosPtr 0x", "is not CUDA device memory.",
            "holds 12 bytes to the end of its allocation, fewer than the 24 it must.",
            "holds 12 bytes to the end of its allocation, fewer than the 32 it must.",
            "update_scene_buffers: numDeformTriangles 3 exceeds the 2 triangles allocated.",
            "update_scene_buffers: deformVertexUVsPtr 0x3039 is not CUDA device memory.",
            "set_deform_entity_active_triangles: deformIdx 5 out of range (numDeformGeom = 0).",
            "[ERROR][GPUBridge] render_frame: Bridge not started."):
        assert message in output, message


def test_start_ups_and_shut_downs_repeat_and_refuse_what_would_share_the_module(tmp_path):
    result, output = run_scenario("lifecycle", tmp_path)
    assert result == {"unload_twice": False, "second_startup": "RuntimeError", "same_startup": "RuntimeError",
                      "first_still_renders": True, "other_thread": ["RuntimeError"],
                      "failed_startup": "RuntimeError", "after_failed": True, "dropped": True}
    assert "startup: Failed to retain CUDA device 7." in output
    assert "Singleton already initialized." not in output and "Singleton not initialized." not in output


def test_the_lock_is_released_while_rendering_and_signals_interrupt_after_the_frame(tmp_path):
    result, _ = run_scenario("lock_and_signals", tmp_path)
    assert result == {"lock_released_in_frame": True, "interrupted": "Interrupted", "sent_before_frame_end": True,
                      "frame_copied": True, "renders_again": True}


def test_without_torch_a_scene_camera_raises_the_import_error(tmp_path):
    result, _ = run_scenario("no_torch", tmp_path)
    assert result == {"error": "ModuleNotFoundError", "main": True}


def test_a_renderer_alive_at_exit_ends_the_process_cleanly(tmp_path):
    result = run_python(f"""
        import scene_authoring as sa, vorn_py_renderer as vr
        path = sa.write_scene({str(tmp_path / 'exit.json')!r}, instances=[{{"shape": "Box", "uuid": 1,
                              "position": (0, 0, -4)}}], cameras=[{{"resolution": (32, 32)}}])
        params = vr.BridgeStartupParams()
        params.maxViewportWidth = params.maxViewportHeight = 32
        params.renderMode = vr.ERenderMode.Debug
        renderer = vr.VornRenderer()
        renderer.startup(params)
        ref = vr.SceneReference()
        ref.nodeName = "arm"
        print("name", ref.nodeName, renderer.load_scene_from_file(path), tuple(renderer.render_frame(0).shape))
        """)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    assert "name arm True (32, 32, 3)" in result.stdout
    check_clean(output)
