import pytest

import vorn_py_sdk as sdk
from conftest import fields

ALL_ONES = 2**64 - 1


def new_track():
    """A track the way Python gets one: a copy out of a scene."""
    scene = sdk.SceneAsset()
    scene.animation_resize(1)
    return scene.get_animation(0)


def test_animation_classes_have_no_constructor():
    for cls in (sdk.TransformFrameData, sdk.FrameAsset, sdk.AnimationAsset):
        with pytest.raises(TypeError):
            cls()


def test_a_new_track(sdk):
    track = new_track()
    assert (track.uuid, track.targetUUID, track.frame_size()) == (ALL_ONES, ALL_ONES, 0)
    with pytest.raises(ValueError) as error:
        track.type
    assert str(error.value) == "1 is not a valid EAnimationType."
    with pytest.raises(IndexError, match="^Index out of range$"):
        track.get_frame(0)
    with pytest.raises(TypeError):
        track.type = 1
    track.type = 0
    assert track.type is sdk.EAnimationType.Transform
    assert repr(track).startswith("<vorn_py_sdk.AnimationAsset object at")


def test_frames(sdk):
    track = new_track()
    track.frame_resize(3)
    frame = track.get_frame(2)
    assert fields(frame, ["timeStamp", "transform_position", "transform_rotation"]) == {
        "timeStamp": 0.0, "transform_position": (0, 0, 0), "transform_rotation": (0, 0, 0, 1)}
    # Copies all the way down: only set_frame stores a change.
    frame.transform_position.x = 9
    assert frame.transform_position.x == 0
    frame.transform_position = sdk.float3(1, 2, 3)
    frame.timeStamp = 0.5
    assert track.get_frame(2).timeStamp == 0
    track.set_frame(2, frame)
    assert fields(track.get_frame(2), ["timeStamp", "transform_position"]) == {
        "timeStamp": 0.5, "transform_position": (1, 2, 3)}
    track.set_frame(0, frame)
    track.frame_resize(1)
    assert track.frame_size() == 1 and track.get_frame(0).timeStamp == 0.5
    track.frame_resize(5)
    track.set_frame(4, frame)
    with pytest.raises(IndexError, match="^Index out of range$"):
        track.set_frame(5, frame)
    with pytest.raises(TypeError):
        track.get_frame(-1)
    with pytest.raises(TypeError):
        track.frame_resize(-1)
    with pytest.raises(TypeError):
        track.set_frame(0, sdk.TransformFrameData)
    assert track.frame_size() == 5


def test_frame_array_is_not_reachable(sdk):
    track = new_track()
    with pytest.raises(TypeError):
        track.frameArray
    with pytest.raises(TypeError):
        track.frameArray = []
    assert track.frame_size() == 0


def test_frame_resize_the_allocator_refuses_raises_memory_error(sdk):
    track = new_track()
    track.frame_resize(2)
    track.set_frame(1, track.get_frame(0))
    with pytest.raises(MemoryError):
        track.frame_resize(4294967295)
    assert track.frame_size() == 2


def test_light_field():
    lf = sdk.LightFieldAsset()
    expected = {"uuid": ALL_ONES, "type": sdk.ELightFieldType.GaussianField, "position": (0, 0, 0),
                "rotation": (0, 0, 0, 1), "scale": (1, 1, 1), "tint": (1, 1, 1), "uri": ""}
    assert fields(lf, expected) == expected
    assert [n for n, v in vars(sdk.LightFieldAsset).items() if isinstance(v, property)] == list(expected)
    lf.scale.y = 2
    assert lf.scale.y == 2
    lf.type = 1
    assert lf.type is sdk.ELightFieldType.SparseGrid
    with pytest.raises(TypeError):
        lf.type = 2
    assert repr(lf).startswith("<vorn_py_sdk.LightFieldAsset object at")
