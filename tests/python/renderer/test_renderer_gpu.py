"""The renderer module on the GPU: every render mode, a physics loop driving
rigid bodies, a cloth and cameras through CUDA buffers, frames as tensors,
picking, and bad inputs, each scenario in a child process of its own."""

import numpy as np
import pytest

from renderer_support import check_clean, run_on_profile, run_python, run_scenario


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
    assert result["sample"]["lit"] > 128 * 96 // 2, result
    assert result["box"]["lit"] > 128 * 128 * 0.9 and result["room"]["lit"] > 128 * 128 * 0.9, result
    for scene in ("sample", "box", "room"):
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
    # Five arrays in, device to device, and the frame out into its tensor:
    # device to device too, or to the host where the tensor is a CPU one
    # because CUDA memory is host memory (the driver emulation).
    out = {"cuda": {"dtoh": 0, "dtod": 1}, "cpu": {"dtoh": 1, "dtod": 0}}[result["frame_device"]]
    assert all(c == {"htod": 0, "dtoh": out["dtoh"], "dtod": 5 + out["dtod"]} for c in result["copies"]), result["copies"]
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
    assert (result["flat_camera"], result["nan_ray"]) == (False, False)
    assert result["urdf"] == "unexpected end of data at byte 95"
    assert result["unknown_camera"] == result["unknown_pick"] == "IndexError"
    assert result["nul_path"] == "ValueError"
    assert (result["env_map"], result["deform_range"]) == (False, False)
    assert result["refused"] == dict.fromkeys(result["refused"], False)
    assert result["update_after"] is True
    assert result["huge_cameras"] == dict.fromkeys(("65536x48", "65600x48", "48x70000", "17000x48"), False)
    # Only pixels of the 96 x 64 image hit the wall behind it.
    assert result["picks"] == {"0,0": True, "95,63": True, "96,0": False, "140,32": False, "0,64": False,
                               "95,90": False, "4294967295,0": False}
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
            "[ERROR][GPUBridge] render_frame: Bridge not started.",
            "is 48 x 0 pixels: a camera needs at least one pixel each way; the scene is not loaded.",
            "huge65600x48.json is 65600 x 48 pixels: a camera may be at most ",
            "trace_ray takes a finite origin and direction: (nan, 0, 0) along (0, 0, -1) is refused."):
        assert message in output, message


def test_an_allocation_is_all_or_nothing_and_an_object_without_triangles_is_valid(tmp_path):
    result, output = run_scenario("allocations", tmp_path)
    assert result == {"refused": dict.fromkeys(result["refused"], False), "update_after_refusal": False,
                      "no_triangles_yet": True, "without_scene": True, "renders_after": True, "drives": True}
    assert output.count("allocate_scene_buffers: Failed to create the scene buffers; none are bound.") == 5
    assert "more than one shared buffer holds." in output
    assert "size 0" not in output


def test_start_up_refuses_the_count_sentinels_and_starts_nothing():
    result = run_python("""
        import vorn_py_renderer as vr
        for field, value in (("renderMode", vr.ERenderMode.Count), ("debugView", vr.EDebugView.Count)):
            params = vr.BridgeStartupParams()
            params.maxViewportWidth = params.maxViewportHeight = 32
            setattr(params, field, value)
            renderer = vr.VornRenderer()
            try:
                renderer.startup(params)
                print(field, "started")
            except ValueError as error:
                print(field, "ValueError:", error)
            print(field, renderer.update())
        params = vr.BridgeStartupParams()
        params.maxViewportWidth = params.maxViewportHeight = 32
        params.renderMode = vr.ERenderMode.Debug
        renderer = vr.VornRenderer()
        renderer.startup(params)
        print("then", renderer.update())
        renderer.shutdown()
        """)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    check_clean(output)
    printed = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert printed == ["renderMode ValueError: VornRenderer.startup: renderMode ERenderMode.Count is not a render mode.",
                       "renderMode False",
                       "debugView ValueError: VornRenderer.startup: debugView EDebugView.Count is not a debug view.",
                       "debugView False", "then True"], output
    assert output.count("[ERROR][GPUBridge] update: Bridge not started.") == 2
    assert "already" not in output


START_ON_PROFILE = """
    import os
    import vorn_py_renderer as vr
    for width, height in {sizes}:
        params = vr.BridgeStartupParams()
        params.maxViewportWidth, params.maxViewportHeight = width, height
        params.renderMode = vr.ERenderMode.Debug
        renderer = vr.VornRenderer()
        try:
            renderer.startup(params)
            print("started")
            renderer.shutdown()
        except RuntimeError as error:
            print("RuntimeError:", error)
        print("update", renderer.update())
    # The device as its driver has it: the module starts as new.
    os.environ["VORN_DEVICE_PROFILE"] = ""
    params.maxViewportWidth = params.maxViewportHeight = 32
    renderer.startup(params)
    print("then", renderer.update())
    renderer.shutdown()
    """


@pytest.mark.parametrize("profile, lacks", [
    ("no-extended-dynamic-state3", "lacks VK_EXT_extended_dynamic_state3, which the engine cannot start without"),
    ("no-extension=VK_KHR_synchronization2", "lacks VK_KHR_synchronization2, which the engine cannot start without"),
    ("no-extension=VK_KHR_external_memory_fd",
     "has no external memory (it lacks VK_KHR_external_memory_fd), which the renderer was asked to start with"),
], ids=["extended dynamic state 3", "synchronization 2", "external memory"])
def test_a_device_without_what_the_renderer_needs_is_refused_at_start_up_by_name(profile, lacks):
    result = run_on_profile(profile, START_ON_PROFILE.format(sizes=[(32, 32)]))
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    check_clean(output)
    printed = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    assert len(printed) == 3, output
    assert printed[0].startswith("RuntimeError: VornRenderer.startup: the renderer did not start: The device "), output
    assert lacks in printed[0], output
    assert printed[1:] == ["update False", "then True"], output
    assert "Singleton not initialized." not in output


def test_a_viewport_past_the_devices_images_is_refused_at_start_up_naming_the_limit():
    result = run_on_profile("minimum-limits", START_ON_PROFILE.format(sizes=[(4097, 32), (32, 4097), (0, 32)]))
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    check_clean(output)
    refused = "RuntimeError: VornRenderer.startup: the renderer did not start: The viewport {}; the renderer does not start."
    past = "is larger than the device's maxImageDimension2D of 4096"
    assert [line for line in result.stdout.splitlines() if not line.startswith("[")] == [
        refused.format(f"4097 x 32 {past}"), "update False", refused.format(f"32 x 4097 {past}"), "update False",
        refused.format("0 x 32 has no pixels"), "update False", "then True"], output


def test_start_ups_and_shut_downs_repeat_and_refuse_what_would_share_the_module(tmp_path):
    result, output = run_scenario("lifecycle", tmp_path)
    assert result == {"unload_twice": False, "second_startup": "RuntimeError", "same_startup": "RuntimeError",
                      "first_still_renders": True, "other_thread": ["RuntimeError"],
                      "failed_startup": "RuntimeError", "after_failed": True, "dropped": True}
    assert "startup: Failed to retain CUDA device 7." in output
    assert "Singleton already initialized." not in output and "Singleton not initialized." not in output


DROPPED = ("[WARNING][GPUBridge] VornRenderer destroyed without shutdown on a thread other than the one that called "
           "startup: its engine stays up until that thread calls startup or shutdown, or the interpreter exits there.")


@pytest.mark.parametrize("then", ["startup", "shutdown", "exit"])
def test_a_renderer_collected_on_another_thread_is_shut_down_by_the_thread_that_started_it(tmp_path, then):
    result = run_python(f"""
        import ctypes, gc, threading
        import scene_authoring as sa, vorn_py_renderer as vr
        from cuda_memory import CudaMemory
        path = sa.write_scene({str(tmp_path / 'scene.json')!r}, instances=[{{"shape": "Box", "uuid": 1,
                              "position": (0, 0, -4)}}], cameras=[{{"resolution": (32, 32)}}])
        cuda = CudaMemory()

        def start():
            params = vr.BridgeStartupParams()
            params.maxViewportWidth = params.maxViewportHeight = 32
            params.renderMode = vr.ERenderMode.Debug
            renderer = vr.VornRenderer()
            renderer.startup(params)
            return renderer

        gc.disable()
        renderer = start()
        assert renderer.load_scene_from_file(path)
        if {then!r} == "exit":
            # Kept past the interpreter's end: a leak, reported then.
            desc = vr.BridgeUpdateDesc()
            desc.reference_resize(1)
            ctypes.pythonapi.Py_IncRef(ctypes.py_object(desc))
            del desc
        # A cycle the collector breaks on a worker, as when a worker's
        # allocation happens to trigger a collection.
        cycle = [renderer]
        cycle.append(cycle)
        del renderer, cycle
        worker = threading.Thread(target=gc.collect)
        worker.start()
        worker.join()
        print("held", cuda.emulation_stats() != {{"allocations": 0, "mappings": 0, "imports": 0}})
        if {then!r} == "startup":
            # Only the starting thread can take the engine back.
            refused = []
            def elsewhere():
                try:
                    start()
                except RuntimeError as error:
                    refused.append(str(error))
            worker = threading.Thread(target=elsewhere)
            worker.start()
            worker.join()
            print("elsewhere", refused)
            renderer = start()
            print("again", renderer.load_scene_from_file(path), tuple(renderer.render_frame(0).shape))
            renderer.shutdown()
        elif {then!r} == "shutdown":
            vr.VornRenderer().shutdown()
            print("released", cuda.emulation_stats() in (None, {{"allocations": 0, "mappings": 0, "imports": 0}}))
        print("end")
        """)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    printed = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    expected = {"startup": ["elsewhere ['VornRenderer.startup: a renderer destroyed on another thread without shutdown "
                            "still holds the engine; only the thread that started it can shut it down.']",
                            "again True (32, 32, 3)"],
                "shutdown": ["released True"], "exit": []}[then]
    assert printed == ["held True", *expected, "end"], output
    assert output.count(DROPPED) == 1, output
    assert "Thread hasn't registered" not in output and "Thread already registered" not in output, output
    assert "Bridge not started" not in output, output
    if then == "exit":
        # The descriptor was kept past the interpreter (which nanobind
        # reports as well, on stderr); the engine's own memory was all back.
        output = result.stdout
        assert output.count("VornRendererImplPy: Memory leak detected.") == 1, output
        output = output.replace("VornRendererImplPy: Memory leak detected.", "")
    check_clean(output)


@pytest.mark.parametrize("end", ["script_end", "exception", "shutdown"])
def test_a_descriptor_that_outlives_the_renderer_is_no_leak(tmp_path, end):
    # Python frees it after the renderer's teardown: at the script's end, or
    # with the traceback of the exception that ended it. Its references stay
    # readable, and a later start-up takes it.
    result = run_python(f"""
        import scene_authoring as sa, vorn_py_renderer as vr
        path = sa.write_scene({str(tmp_path / 'scene.json')!r}, instances=[{{"shape": "Box", "uuid": 7,
                              "position": (0, 0, -4)}}], cameras=[{{"resolution": (32, 32)}}])

        def start():
            params = vr.BridgeStartupParams()
            params.maxViewportWidth = params.maxViewportHeight = 32
            params.renderMode = vr.ERenderMode.Debug
            renderer = vr.VornRenderer()
            renderer.startup(params)
            assert renderer.load_scene_from_file(path)
            return renderer

        def fail(desc):
            raise RuntimeError("the end")

        renderer = start()
        desc = vr.BridgeUpdateDesc()
        desc.numRigidGeom = 1
        desc.reference_resize(2)
        ref = vr.SceneReference()
        ref.targetUUID, ref.nodeName = 7, "node7"
        desc.set_reference(1, ref)
        assert renderer.allocate_scene_buffers(desc)
        if {end!r} == "exception":
            fail(desc)
        if {end!r} == "shutdown":
            renderer.shutdown()
            print("kept", desc.reference_size(), desc.get_reference(1).targetUUID, flush=True)
            renderer = start()
            desc.reference_resize(3)
            print("again", renderer.allocate_scene_buffers(desc), desc.get_reference(1).nodeName, flush=True)
            renderer.shutdown()
        print("end", flush=True)
        """)
    output = result.stdout + result.stderr
    printed = [line for line in result.stdout.splitlines() if not line.startswith("[")]
    if end == "exception":
        assert result.returncode == 1 and "RuntimeError: the end" in result.stderr, output
        assert printed == [], output
    else:
        assert result.returncode == 0, output
        assert printed == (["kept 2 7", "again True node7"] if end == "shutdown" else []) + ["end"], output
    assert "leak" not in output.lower(), output
    check_clean(output)


def test_the_lock_is_released_while_rendering_and_signals_interrupt_after_the_frame(tmp_path):
    result, _ = run_scenario("lock_and_signals", tmp_path)
    assert result == {"lock_released_in_frame": True, "interrupted": "Interrupted", "sent_before_frame_end": True,
                      "frame_copied": True, "renders_again": True}


def test_signal_handlers_inside_a_frame_leave_it_whole_and_may_raise(tmp_path):
    result, output = run_scenario("handlers_inside_a_frame", tmp_path)
    frame = {"in_frame": True, "raised": None, "shape": [48, 64, 3], "whole": True}
    assert result == {
        "render_other": {**frame, "other": {"shape": [40, 32, 3], "green": 255}, "after": "frame", "unloaded": None},
        "unload_scene": {**frame, "after": "IndexError", "unloaded": True},
        "shutdown": {**frame, "after": None, "unloaded": None},
        "keyboard_interrupt": {"in_frame": True, "raised": "KeyboardInterrupt", "after": "frame", "unloaded": None},
    }, result
    assert "Assertion failed" not in output


def test_records_that_use_the_renderer_refuse_on_other_threads_and_calls_read_copies(tmp_path):
    result, output = run_scenario("records_across_threads", tmp_path)
    assert result["counts"] == [4, 4, 4, 4], result
    elsewhere = ("RuntimeError: {} must be used from the thread that called VornRenderer.startup while the renderer is "
                 "started: it uses the renderer's string cache and memory, which that thread's calls use without a lock.")
    assert result["worker"] == {
        "set nodeName": [elsewhere.format("SceneReference.nodeName")],
        "get nodeName": [elsewhere.format("SceneReference.nodeName")],
        "reference_resize": [elsewhere.format("BridgeUpdateDesc.reference_resize")],
        "new descriptor resize": [elsewhere.format("BridgeUpdateDesc.reference_resize")],
        "set_reference": ["None"],
        "nodeName after shutdown": ["RuntimeError: SceneReference.nodeName can only be set while a VornRenderer is "
                                    "started: its names live in the renderer's string cache."],
    }, result
    # The name set on the main thread stayed.
    assert result["name"] == "node101"


def test_a_started_renderer_does_not_cross_fork_and_children_that_never_call_it_work(tmp_path):
    result, output = run_scenario("fork_children", tmp_path)
    refused = ("RuntimeError: VornRenderer.{}: a started VornRenderer does not cross fork(): this process is a child of "
               "the one that started it, whose device it would share. Start one in a process of its own "
               "(multiprocessing's 'spawn' or 'forkserver' start method).")
    calls = ("render_frame", "load_scene_from_file", "unload_scene", "shutdown", "startup")
    assert result == {
        "child": {"raised": {name: refused.format(name) for name in calls}, "exit": 3},
        "pool": [1, 2, 3],
        "data_loader": [[0, 1], [2, 3], [4, 5]],
        "parent_frame_unchanged": True,
        "parent_reloads": True,
    }, result


def test_an_interrupt_in_the_first_frames_import_of_torch_leaves_the_renderer_usable(tmp_path):
    result, _ = run_scenario("interrupted_torch_import", tmp_path)
    assert result == {"fired": True, "outcomes": ["KeyboardInterrupt", [64, 96, 3], [64, 96, 3]],
                      "handler_back": True}, result


def test_the_interpreter_ends_with_the_scripts_exit_code_while_a_daemon_thread_renders(tmp_path):
    result = run_python(f"""
        import sys, threading, time
        import scene_authoring as sa, vorn_py_renderer as vr
        path = sa.write_scene({str(tmp_path / 'scene.json')!r}, instances=[{{"shape": "Box", "uuid": 1,
                              "position": (0, 0, -4)}}], cameras=[{{"resolution": (48, 32)}}])
        busy = threading.Event()

        def work():
            params = vr.BridgeStartupParams()
            params.maxViewportWidth, params.maxViewportHeight = 48, 32
            params.renderMode = vr.ERenderMode.RefPathTracer
            renderer = vr.VornRenderer()
            renderer.startup(params)
            renderer.load_scene_from_file(path)
            for frame in range(10**9):
                renderer.render_frame(0)                # a tensor made, and the last one freed
                if frame % 3 == 2:
                    renderer.unload_scene()
                    renderer.load_scene_from_file(path)
                busy.set()

        threading.Thread(target=work, daemon=True).start()
        print("rendering", busy.wait(60), flush=True)
        time.sleep(0.2)
        sys.exit(7)
        """)
    output = result.stdout + result.stderr
    assert result.returncode == 7, output
    assert [line for line in result.stdout.splitlines() if not line.startswith("[")] == ["rendering True"], output
    assert "terminate" not in output and "nanobind: leaked" not in output, output
    check_clean(output)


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


def test_hostile_files_load_or_fail_without_harm(tmp_path):
    result, output = run_scenario("hostile_files", tmp_path)
    # A lookup table that cannot load leaves the profile, and the scene, usable.
    assert result["cube"] is True and result["cube_frame"] == [64, 64, 3]
    assert "Lookup table " + str(tmp_path / "empty.cube") + ": 0 entries where the sizes declare 8." in output
    # A material library that cannot be read leaves the mesh its default material.
    assert (result["obj_zero"], result["obj_climb"], result["obj_fifo"]) == (True, True, True)
    assert output.count("is outside the OBJ file's directory") == 2
    assert "Material file [ pipe.mtl ] not found" in output
    # A malformed URDF raises; a JSON scene holding NaN is no JSON.
    assert result["urdf"] == "RuntimeError: elements are nested more than 256 levels deep"
    assert result["nan"] is False
    assert "Error while parsing the json data: Invalid value." in output
    assert result["growth_mb"] < 300, result


def test_files_that_multiply_are_refused_within_bounded_memory(tmp_path):
    result, output = run_scenario("multiplying_files", tmp_path)
    assert {name: result[name] for name in ("boxes", "lights", "cameras", "gltf", "usd")} == dict.fromkeys(
        ("boxes", "lights", "cameras", "gltf", "usd"), False), result
    for bound in ("762600 instances", "65536 lights and environment maps", "65536 cameras", "2796202 vertices",
                  "131072 scene nodes"):
        assert f"refused: it would make more than {bound}" in output, output
    # Building them took gigabytes; counting them takes the USD prims
    # composed before the ceiling, a few hundred MB at most.
    assert result["growth_mb"] < 768, result


def test_large_textures_load_within_twice_their_size_and_headers_past_the_device_are_refused(tmp_path):
    result, output = run_scenario("large_textures", tmp_path)
    # 256 MiB of float texels, decoded without a float copy and uploaded a
    # part at a time: the record and the image, and no third copy beside them.
    assert result["large"] is True, output
    assert all(abs(a - b) <= 2 for a, b in zip(result["large_centre"], (124, 188, 243))), result
    assert result["large_growth_mb"] < 2.5 * 256, result
    # Refused from the header: the load goes on with the placeholder, at once.
    refusals = {"wide": "it is 16385 x 16 texels, and the device makes textures of at most 16384 texels a side.",
                "huge": "it is 16384 x 16384 texels with 1 level, 4294967296 bytes, more than the "}
    for name, text in refusals.items():
        assert result[name] is True, output
        assert result[f"{name}_centre"] == [255, 255, 255], result
        assert result[f"{name}_growth_mb"] < 16, result
        assert f"/{name}.hdr refused: {text}" in output, output


def test_everyday_content_loads_and_renders_within_the_machines_budget(tmp_path):
    result, output = run_scenario("everyday_content", tmp_path)
    # An 8192 x 4096 sky, three more environment maps and sixteen distinct
    # 4096 x 4096 textures: the budget is the machine's, not a fixed 1 GiB.
    assert result["loaded"] is True, output
    assert "refused" not in output, output
    assert len(result["boxes"]) == len(result["colours"]) == 16, result
    for shown, expected in zip(result["boxes"], result["colours"]):
        assert all(abs(a - b) <= 2 for a, b in zip(shown, expected)), result["boxes"]
    # Every environment map is built: each shows its own colour.
    assert result["forward_loaded"] is True, output
    skies = result["skies"]
    assert skies[0::2] == [True] * 4, skies
    for sky, channels in zip(skies[1::2], ((0,), (1,), (2,), (0, 1))):
        assert all(sky[c] > max(sky[o] for o in range(3) if o not in channels) + 40 for c in channels), skies


def test_the_load_memory_limit_bounds_what_a_load_holds_and_its_refusal_names_it(tmp_path):
    # 2048 x 2048 textures of 22 MB each with their chains: seven and their
    # upload fit in 200 MiB, eight do not.
    loaded, output = run_scenario("load_memory_limit", tmp_path, "7", VORN_LOAD_MEMORY_LIMIT="200M")
    assert loaded["loaded"] is True, output
    assert loaded["growth_mb"] <= 200, loaded
    refused, output = run_scenario("load_memory_limit", tmp_path, "8", VORN_LOAD_MEMORY_LIMIT="200M")
    assert refused["loaded"] is False, output
    assert refused["growth_mb"] <= 200, refused
    assert ("refused: it would make more than 209715200 bytes of decoded content (images, splats, parsed files), the most "
            "one load may hold in host memory, as VORN_LOAD_MEMORY_LIMIT=200M sets it (without it, half of the ") in output, output

