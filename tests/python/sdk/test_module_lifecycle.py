import threading

import pytest

import vorn_py_sdk as sdk
from conftest import REGISTRATION_ORDER, run_python

LEAK = "[ERROR][VORN][ASSERT_FAILURE] Vorn Python SDK: Memory leak detected."
CORE_LEAK = "[ERROR][VORN][ASSERT_FAILURE] Memory Globals: Leak detected at shutdown."



def lines(result):
    return result.stdout.splitlines()


def test_module_attributes_and_registration_order():
    assert sdk.__doc__ == "Vorn SDK Python bindings for authoring and serializing scene assets."
    assert sdk.__version__ == "0.1.6"
    assert [n for n in vars(sdk) if not n.startswith("__")] == REGISTRATION_ORDER


@pytest.mark.parametrize("name,doc", [
    ("startup", "startup() -> None\n\nInitialize the Vorn SDK's global memory and string-cache subsystems. "
                "Must be called once before any other SDK call."),
    ("shutdown", "shutdown() -> None\n\nShutdown the Vorn SDK"),
    ("generate_uuid", "generate_uuid() -> int\n\nReturn a fresh 64-bit UUID from the SDK's global generator."),
])
def test_lifecycle_function_docstrings(name, doc):
    assert getattr(sdk, name).__doc__ == doc


def test_generate_uuid_needs_no_startup_and_counts_up():
    ids = [sdk.generate_uuid() for _ in range(1000)]
    assert all(0 < i < 2**63 for i in ids)
    assert ids == sorted(ids) and len(set(ids)) == len(ids)


def test_clean_cycles_log_nothing():
    result = run_python("""
        import vorn_py_sdk as sdk
        for _ in range(3):
            sdk.startup()
            scene = sdk.SceneAsset()
            scene.instance_resize(4)
            scene.rootFolder = "assets"
            del scene
            sdk.shutdown()
        print("done")
    """)
    assert result.returncode == 0, result.stderr
    assert lines(result) == ["done"]


def test_second_startup_logs_and_leaves_the_module_usable(tmp_path):
    result = run_python(f"""
        import vorn_py_sdk as sdk
        sdk.startup()
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.camera_resize(2)
        scene.rootFolder = "root"
        sdk.export_scene_file({str(tmp_path / "s.json")!r}, scene)
        copy = sdk.SceneAsset()
        print(sdk.import_scene_file({str(tmp_path / "s.json")!r}, copy), copy.camera_size(), copy.rootFolder)
        del scene, copy
        sdk.shutdown()
    """)
    assert result.returncode == 0, result.stderr
    assert lines(result) == [
        "[ERROR][VORN][ASSERT_FAILURE] Memory Globals: Memory globals already initialized.",
        "[ERROR][VORN][ASSERT_FAILURE] Memory Globals: Thread already registered.",
        "[ERROR][VORN][ASSERT_FAILURE] Singleton already initialized.",
        "True 2 root",
    ]


def test_shutdown_with_a_live_scene_reports_the_leak_and_a_later_cycle_is_clean():
    result = run_python("""
        import vorn_py_sdk as sdk
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.instance_resize(1)
        sdk.shutdown()
        print("shut down")
        # The scene outlived its allocator's shutdown: using and releasing it
        # goes back into that allocator, which is still there.
        scene.instance_resize(100)
        print(scene.instance_size())
        del scene
        sdk.startup()
        again = sdk.SceneAsset()
        again.light_resize(3)
        del again
        sdk.shutdown()
        print("second cycle done")
    """)
    assert result.returncode == 0, result.stderr
    assert lines(result) == [LEAK, CORE_LEAK, "shut down", "100", "second cycle done"]


def test_scene_and_animation_alive_at_exit_after_shutdown():
    result = run_python("""
        import vorn_py_sdk as sdk
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.animation_resize(2)
        animation = scene.get_animation(1)
        animation.frame_resize(50)
        scene.set_animation(0, animation)
        scene.instance_resize(10)
        sdk.shutdown()
        print("exiting")
    """)
    assert result.returncode == 0, (result.stdout, result.stderr)
    assert lines(result) == [LEAK, CORE_LEAK, "exiting"]
    assert result.stderr == ""


def test_objects_alive_at_exit_without_shutdown():
    result = run_python("""
        import vorn_py_sdk as sdk
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.animation_resize(1)
        animation = scene.get_animation(0)
        animation.frame_resize(3)
        print("exiting")
    """)
    assert result.returncode == 0, (result.stdout, result.stderr)
    assert lines(result) == ["exiting"]


def test_shutdown_without_startup_only_logs():
    result = run_python("""
        import vorn_py_sdk as sdk
        sdk.shutdown()
        sdk.startup()
        sdk.shutdown()
        sdk.shutdown()
        print("done")
    """)
    assert result.returncode == 0, result.stderr
    assert lines(result) == ["[ERROR][VORN][ASSERT_FAILURE] Singleton not initialized."] * 2 + ["done"]


# Uses that need the started module, tried before startup and after shutdown.
NEEDS_STARTUP = [
    ("SceneAsset()", lambda tmp: sdk.SceneAsset()),
    ("a text property", lambda tmp: setattr(sdk.MaterialAsset(), "albedoTexture", "a.png")),
    ("import_scene_file", lambda tmp: sdk.import_scene_file(str(tmp / "in.json"), STASH["scene"])),
    ("export_scene_file", lambda tmp: sdk.export_scene_file(str(tmp / "out.json"), STASH["scene"])),
    ("import_camera_profile_file", lambda tmp: sdk.import_camera_profile_file(str(tmp / "in.json"), sdk.CameraProfileAsset())),
    ("export_camera_profile_file", lambda tmp: sdk.export_camera_profile_file(str(tmp / "out.json"), sdk.CameraProfileAsset())),
]
STASH = {}


@pytest.fixture(scope="module")
def scene_from_an_earlier_cycle():
    """A scene made while started and kept past shutdown, for the file
    functions to be handed when nothing is started."""
    sdk.startup()
    STASH["scene"] = sdk.SceneAsset()
    sdk.shutdown()  # the empty scene holds no memory: no leak
    yield
    del STASH["scene"]


@pytest.mark.usefixtures("scene_from_an_earlier_cycle")
@pytest.mark.parametrize("use,call", NEEDS_STARTUP, ids=[u for u, _ in NEEDS_STARTUP])
def test_uses_that_need_startup_raise_without_it(tmp_path, use, call):
    (tmp_path / "in.json").write_text('{"version": 1}')
    with pytest.raises(RuntimeError, match=r"startup\(\)"):
        call(tmp_path)
    assert not (tmp_path / "out.json").exists()


def test_what_works_before_startup():
    m = sdk.MaterialAsset()
    m.albedoTexture = ""
    assert m.albedoTexture == ""
    m.metalness = 0.25
    assert m.metalness == 0.25
    assert sdk.EToneMapper.LUT.value == 4


def test_text_read_after_shutdown_raises_and_keeps_the_id():
    sdk.startup()
    m = sdk.MaterialAsset()
    m.sampler = "linear_wrap"
    sdk.shutdown()
    with pytest.raises(RuntimeError):
        m.sampler
    sdk.startup()
    try:
        # Ids are hashes: a new cache knows the text once it is interned again.
        assert m.sampler == ""
        sdk.MaterialAsset().sampler = "linear_wrap"
        assert m.sampler == "linear_wrap"
    finally:
        sdk.shutdown()


def test_file_functions_on_another_thread_raise(sdk, tmp_path):
    scene = sdk.SceneAsset()
    profile = sdk.CameraProfileAsset()
    (tmp_path / "in.json").write_text('{"version": 1, "camera_array": [{}]}')
    calls = [
        lambda: sdk.import_scene_file(str(tmp_path / "in.json"), scene),
        lambda: sdk.export_scene_file(str(tmp_path / "out.json"), scene),
        lambda: sdk.import_camera_profile_file(str(tmp_path / "in.json"), profile),
        lambda: sdk.export_camera_profile_file(str(tmp_path / "out.json"), profile),
    ]
    errors = []

    def work():
        for call in calls:
            try:
                call()
                errors.append(None)
            except RuntimeError as error:
                errors.append(str(error))

    thread = threading.Thread(target=work)
    thread.start()
    thread.join()
    assert len(errors) == 4
    assert all(e is not None and "thread that called vorn_py_sdk.startup()" in e for e in errors), errors
    assert not (tmp_path / "out.json").exists()
    assert scene.camera_size() == 0
    # On the starting thread the same calls work.
    assert sdk.import_scene_file(str(tmp_path / "in.json"), scene) and scene.camera_size() == 1


def test_shutdown_on_another_thread_raises_and_leaves_the_sdk_started(tmp_path):
    result = run_python(f"""
        import threading
        import vorn_py_sdk as sdk
        sdk.startup()
        errors = []

        def shut_down():
            try:
                sdk.shutdown()
            except RuntimeError as error:
                errors.append(str(error))

        worker = threading.Thread(target=shut_down)
        worker.start()
        worker.join()
        print(errors)
        scene = sdk.SceneAsset()
        scene.rootFolder = "still started"
        sdk.export_scene_file({str(tmp_path / "s.json")!r}, scene)
        print(scene.rootFolder)
        del scene
        sdk.shutdown()
        sdk.startup()
        sdk.shutdown()
    """)
    assert result.returncode == 0, result.stderr
    assert lines(result) == [
        "['vorn_py_sdk.shutdown must be called on the thread that called vorn_py_sdk.startup().']",
        "still started"]
    assert "still started" in (tmp_path / "s.json").read_text()


def test_refused_calls_leave_a_sound_process(tmp_path):
    # The same refusals in a child with MALLOC_PERTURB_: nothing may run on
    # freed or missing engine state, before startup, after shutdown or on a
    # thread without scratch memory, and the process ends normally.
    result = run_python(f"""
        import threading
        import vorn_py_sdk as sdk
        out = {str(tmp_path / "out.json")!r}
        refused = 0

        def attempt(call):
            global refused
            try:
                call()
            except RuntimeError:
                refused += 1

        attempt(sdk.SceneAsset)
        attempt(lambda: setattr(sdk.LightFieldAsset(), "uri", "a.ply"))
        attempt(lambda: sdk.export_camera_profile_file(out, sdk.CameraProfileAsset()))
        sdk.startup()
        scene = sdk.SceneAsset()
        scene.rootFolder = "root"
        scene.camera_resize(3)
        worker = threading.Thread(target=lambda: (attempt(lambda: sdk.export_scene_file(out, scene)),
                                                  attempt(lambda: sdk.import_scene_file(out, scene))))
        worker.start()
        worker.join()
        sdk.shutdown()
        attempt(lambda: scene.rootFolder)
        attempt(lambda: sdk.export_scene_file(out, scene))
        scene.camera_resize(0)
        del scene
        sdk.shutdown()
        print(refused)
    """)
    assert result.returncode == 0, result.stderr
    assert lines(result) == [LEAK, CORE_LEAK, "[ERROR][VORN][ASSERT_FAILURE] Singleton not initialized.", "7"]
    assert not (tmp_path / "out.json").exists()


def test_the_interpreter_ends_with_the_scripts_exit_code_while_a_daemon_thread_exports(tmp_path):
    # Exports write their file without the interpreter lock: one still writing
    # when the interpreter ends must let it end, with the script's exit code.
    result = run_python(f"""
        import sys, threading, time
        import vorn_py_sdk as sdk
        busy = threading.Event()

        def export_for_good():
            sdk.startup()
            scene = sdk.SceneAsset()
            scene.instance_resize(3000)
            while True:
                sdk.export_scene_file({str(tmp_path / 'scene.json')!r}, scene)
                sdk.import_scene_file({str(tmp_path / 'scene.json')!r}, sdk.SceneAsset())
                busy.set()

        threading.Thread(target=export_for_good, daemon=True).start()
        print("exporting", busy.wait(60), flush=True)
        time.sleep(0.2)
        sys.exit(7)
        """)
    out = result.stdout + result.stderr
    assert result.returncode == 7, out
    assert result.stdout.splitlines() == ["exporting True"], out
    assert "terminate" not in out and "nanobind: leaked" not in out, out
