import pytest

import vorn_py_sdk as sdk
from conftest import engine_output, plain

ALL_ONES = 2**64 - 1
ARRAYS = ["instance", "light", "camera", "env_map", "animation", "light_field"]
ELEMENTS = {"instance": sdk.InstanceAsset, "light": sdk.LightAsset, "camera": sdk.CameraAsset,
            "env_map": sdk.EnvironmentMapAsset, "light_field": sdk.LightFieldAsset}
NEW_SCENE_REPR = ("SceneAsset(version=4294967295, rootFolder=, instanceArray.size=0, lightArray.size=0, "
                  "cameraArray.size=0, envMapArray.size=0, animationArray.size=0)")


def test_a_new_scene(sdk):
    scene = sdk.SceneAsset()
    assert [getattr(scene, f"{x}_size")() for x in ARRAYS] == [0] * 6
    assert scene.version == 4294967295 and scene.rootFolder == ""
    assert repr(scene) == NEW_SCENE_REPR


def test_member_order_and_docstrings():
    members = [n for n in vars(sdk.SceneAsset) if not n.startswith("_") or n in ("__init__", "__repr__")]
    expected = ["__init__", "version", "rootFolder"]
    for x in ARRAYS:
        expected += [f"get_{x}", f"set_{x}", f"{x}_resize", f"{x}_size"]
    assert members == expected + ["__repr__"]
    assert sdk.SceneAsset.get_env_map.__doc__ == (
        "get_env_map(self, index: int) -> vorn_py_sdk.EnvironmentMapAsset\n\n"
        "Return the env_map at the given index. An EnvironmentMapAsset provides image-based lighting.")
    assert sdk.SceneAsset.set_light.__doc__ == (
        "set_light(self, index: int, value: vorn_py_sdk.LightAsset) -> None\n\n"
        "Replace the light at the given index. A LightAsset is a directional, point, spot or area light source.")
    assert sdk.SceneAsset.animation_resize.__doc__ == (
        "animation_resize(self, size: int) -> None\n\nResize the animation array to the given length.")
    assert sdk.SceneAsset.light_field_size.__doc__ == (
        "light_field_size(self) -> int\n\nReturn the number of light_field entries.")
    assert sdk.import_scene_file.__doc__ == (
        "import_scene_file(path: str, scene: vorn_py_sdk.SceneAsset) -> bool\n\n"
        "Load a JSON scene file from 'path' into the given SceneAsset. Returns True on success.")


@pytest.mark.parametrize("x", ARRAYS)
def test_array_accessors(sdk, x):
    scene = sdk.SceneAsset()
    get, put = getattr(scene, f"get_{x}"), getattr(scene, f"set_{x}")
    resize, size = getattr(scene, f"{x}_resize"), getattr(scene, f"{x}_size")
    with pytest.raises(IndexError, match="^Index out of range$"):
        get(0)
    with pytest.raises(TypeError):
        get(-1)
    with pytest.raises(TypeError):
        resize(2**32)
    resize(3)
    assert size() == 3
    element = get(2)
    element.uuid = 77
    assert get(2).uuid == ALL_ONES  # a copy
    with pytest.raises(IndexError, match="^Index out of range$"):
        put(3, element)
    with pytest.raises(TypeError):
        put(0, sdk.float3())
    put(0, element)
    element.uuid = 78
    assert get(0).uuid == 77  # copied in
    resize(1)
    assert size() == 1 and get(0).uuid == 77
    resize(0)
    assert size() == 0


@pytest.mark.parametrize("x", ["instance", "light", "camera", "env_map", "light_field"])
def test_grown_elements_hold_the_class_defaults(sdk, x):
    scene = sdk.SceneAsset()
    getattr(scene, f"{x}_resize")(2)
    assert plain(getattr(scene, f"get_{x}")(1)) == plain(ELEMENTS[x]())


def test_instances_grow_as_meshes(sdk):
    scene = sdk.SceneAsset()
    scene.instance_resize(3)
    i = scene.get_instance(2)
    assert (i.type, i.enabled, i.uuid) == (sdk.EInstanceType.Mesh, True, ALL_ONES)


def test_shrinking_keeps_the_first_elements(sdk):
    scene = sdk.SceneAsset()
    scene.light_resize(2)
    light = sdk.LightAsset()
    light.type = sdk.ELightType.Point
    light.point_position = sdk.float3(1, 2, 3)
    scene.set_light(0, light)
    scene.light_resize(1)
    assert tuple(scene.get_light(0).point_position) == (1, 2, 3)


def test_animations_are_copied_deeply(sdk):
    scene = sdk.SceneAsset()
    scene.animation_resize(1)
    track = scene.get_animation(0)
    assert track.frame_size() == 0 and (track.uuid, track.targetUUID) == (ALL_ONES, ALL_ONES)
    track.frame_resize(3)
    for t in range(3):
        frame = track.get_frame(t)
        frame.timeStamp = t / 2
        track.set_frame(t, frame)
    track.type = sdk.EAnimationType.Transform
    track.targetUUID = 5
    scene.set_animation(0, track)
    copy = scene.get_animation(0)
    assert [copy.get_frame(t).timeStamp for t in range(3)] == [0, 0.5, 1]
    assert (copy.type, copy.targetUUID) == (sdk.EAnimationType.Transform, 5)
    copy.frame_resize(1)
    frame = copy.get_frame(0)
    frame.timeStamp = 9
    copy.set_frame(0, frame)
    # Neither the track given nor the one taken shares frames with the scene.
    track.frame_resize(0)
    again = scene.get_animation(0)
    assert again.frame_size() == 3 and again.get_frame(0).timeStamp == 0
    scene.set_animation(0, copy)
    assert scene.get_animation(0).frame_size() == 1 and track.frame_size() == 0


def test_text_and_version(sdk):
    scene = sdk.SceneAsset()
    scene.rootFolder = "assets/root"
    scene.version = 1
    scene.instance_resize(2)
    scene.animation_resize(4)
    scene.light_field_resize(9)
    assert repr(scene) == ("SceneAsset(version=1, rootFolder=assets/root, instanceArray.size=2, lightArray.size=0, "
                           "cameraArray.size=0, envMapArray.size=0, animationArray.size=4)")
    with pytest.raises(TypeError):
        scene.version = -1


@pytest.mark.parametrize("x", ARRAYS)
def test_resize_the_allocator_refuses_raises_memory_error(sdk, capfd, x):
    scene = sdk.SceneAsset()
    getattr(scene, f"{x}_resize")(2)
    with pytest.raises(MemoryError, match=f"^{x}_resize: "):
        getattr(scene, f"{x}_resize")(4294967295)
    assert getattr(scene, f"{x}_size")() == 2
    getattr(scene, f"get_{x}")(1)
    assert "storage allocation failed" in engine_output(capfd)


def test_get_set_resize_in_a_loop_leaves_nothing_behind(sdk):
    # The fixture's shutdown fails the test on any block left over.
    scene = sdk.SceneAsset()
    for round in range(50):
        for x in ARRAYS:
            getattr(scene, f"{x}_resize")(round % 7 + 1)
            element = getattr(scene, f"get_{x}")(round % 7)
            if x == "animation":
                element.frame_resize(round % 5 + 1)
                frame = element.get_frame(0)
                frame.timeStamp = round
                element.set_frame(round % 5, frame)
                element.frame_resize(round % 3)
            getattr(scene, f"set_{x}")(0, element)
        copy = scene.get_animation(0)
        del copy
    scene.animation_resize(0)
    scene.instance_resize(1000)
    del scene


def test_import_scene_file_rejects_what_is_not_a_str_path(sdk, tmp_path):
    scene = sdk.SceneAsset()
    for bad in (tmp_path / "s.json", b"s.json", None):
        with pytest.raises(TypeError):
            sdk.import_scene_file(bad, scene)
        with pytest.raises(TypeError):
            sdk.export_scene_file(bad, scene)
    with pytest.raises(TypeError):
        sdk.import_scene_file(str(tmp_path / "s.json"), sdk.CameraProfileAsset())
