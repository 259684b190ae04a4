import pytest

import vorn_py_sdk as sdk
from conftest import fields

L = sdk.ELightType

CAMERA_DEFAULTS = {
    "uuid": 2**64 - 1, "position": (0, 0, 0), "rotation": (0, 0, 0, 1), "resolution": (256, 256),
    "nearPlane": pytest.approx(0.1, rel=1e-7), "farPlane": 100.0, "spp": 1, "denoise": False,
    "antiAliasing": sdk.EAntiAliasing.Off, "cameraProfileURI": "",
}
LIGHT_DEFAULTS = {"uuid": 2**64 - 1, "color": (1, 1, 1), "intensity": 1.0, "unit": sdk.ELightUnit.Lux, "shadow": True}
# property: (type it needs, default once that type is set, a value to store)
LIGHT_CHECKED = {
    "directional_direction": (L.Directional, (0, 1, 0), (5, 6, 7)),
    "spot_position": (L.Spot, (0, 1, 0), (5, 6, 7)),
    "spot_range": (L.Spot, 0.0, 2.5),
    "spot_direction": (L.Spot, (0, 0, 0), (5, 6, 7)),
    "spot_outerAngle": (L.Spot, 0.0, 2.5),
    "spot_innerAngle": (L.Spot, 0.0, 2.5),
    "point_position": (L.Point, (0, 1, 0), (5, 6, 7)),
    "point_range": (L.Point, 0.0, 2.5),
    "area_position": (L.Area, (0, 1, 0), (5, 6, 7)),
    "area_rotation": (L.Area, (0, 0, 0, 0), (1, 2, 3, 4)),
    "area_range": (L.Area, 0.0, 2.5),
    "area_shape": (L.Area, sdk.EAreaShape.Rectangle, sdk.EAreaShape.Tube),
}
ENV_DEFAULTS = {
    "uuid": 2**64 - 1, "layout": sdk.EEnvMapLayout.LongLat, "multiplier": 1.0, "tint": (1, 1, 1), "rotation": 0.0,
    "parallax": sdk.EEnvMapParallax.Off, "texture": "",
}
BOX = ["parallax_box_extent", "parallax_box_capture_origin", "parallax_box_world_position"]


def properties(cls):
    return [n for n, v in vars(cls).items() if isinstance(v, property)]


def test_camera_defaults_and_repr():
    c = sdk.CameraAsset()
    assert fields(c, CAMERA_DEFAULTS) == CAMERA_DEFAULTS
    assert properties(sdk.CameraAsset) == list(CAMERA_DEFAULTS)
    assert repr(c) == ("CameraAsset(uuid=18446744073709551615, position=(0, 0, 0), rotation=(0, 0, 0, 1), "
                       "resolution=(256, 256), nearPlane=0.1, farPlane=100, spp=1, denoise=False, antiAliasing=none, "
                       "cameraProfile=)")


def test_camera_repr_with_values(sdk):
    c = sdk.CameraAsset()
    c.uuid = 7
    c.position = sdk.float3(1.5, -2, 1e6)
    c.resolution.x = 1920
    c.spp = 0
    c.denoise = True
    c.antiAliasing = sdk.EAntiAliasing.SMAA
    c.cameraProfileURI = "profiles/wide.json"
    assert repr(c) == ("CameraAsset(uuid=7, position=(1.5, -2, 1e+06), rotation=(0, 0, 0, 1), resolution=(1920, 256), "
                       "nearPlane=0.1, farPlane=100, spp=0, denoise=True, antiAliasing=smaa, "
                       "cameraProfile=profiles/wide.json)")
    with pytest.raises(TypeError):
        c.spp = -1
    with pytest.raises(TypeError):
        c.antiAliasing = 3  # the MSAA modes are no members in Python
    assert c.spp == 0 and c.antiAliasing is sdk.EAntiAliasing.SMAA


def test_light_defaults():
    light = sdk.LightAsset()
    assert fields(light, LIGHT_DEFAULTS) == LIGHT_DEFAULTS
    with pytest.raises(ValueError) as error:
        light.type
    assert str(error.value) == "4 is not a valid ELightType."
    assert properties(sdk.LightAsset) == ["uuid", "type", "color", "intensity", "unit", "shadow"] + list(LIGHT_CHECKED)
    for name, (kind, default, _) in LIGHT_CHECKED.items():
        fresh = sdk.LightAsset()
        fresh.type = kind
        assert fields(fresh, [name]) == {name: default}, name
    with pytest.raises(TypeError):
        light.type = 4  # no way back to "no type" from Python


def python_value(value):
    if isinstance(value, tuple):
        return (sdk.quaternion if len(value) == 4 else sdk.float3)(*value)
    return value


@pytest.mark.parametrize("name", list(LIGHT_CHECKED))
def test_light_accessors_check_the_type(name):
    kind, default, value = LIGHT_CHECKED[name]
    light = sdk.LightAsset()
    message = f"^LightAsset is not of type ELightType::{kind.name}$"
    for other in [None] + [t for t in L if t is not kind]:  # None: no type chosen yet
        if other is not None:
            light.type = other
        with pytest.raises(RuntimeError, match=message):
            getattr(light, name)
        with pytest.raises(RuntimeError, match=message):
            setattr(light, name, python_value(value))
    light.type = kind
    assert fields(light, [name]) == {name: default}  # the refused writes changed nothing
    setattr(light, name, python_value(value))
    assert fields(light, [name]) == {name: value}


def test_a_wrong_value_is_a_type_error_before_the_type_check():
    light = sdk.LightAsset()
    light.type = L.Point
    with pytest.raises(TypeError):
        light.directional_direction = sdk.quaternion()
    with pytest.raises(TypeError):
        light.area_shape = 9


def test_overlaid_light_fields_are_never_converted():
    light = sdk.LightAsset()
    light.type = L.Spot
    light.spot_position = sdk.float3(1, 2, 3)
    light.spot_range = 8
    light.spot_direction = sdk.float3(0, -1, 0)
    light.spot_outerAngle = 45
    light.spot_innerAngle = 30
    light.type = L.Point
    assert tuple(light.point_position) == (1, 2, 3) and light.point_range == 8
    light.type = L.Directional
    assert tuple(light.directional_direction) == (1, 2, 3)
    light.type = L.Area
    assert tuple(light.area_rotation) == (0, -1, 0, 45)
    # 30.0 as a float's bits is no EAreaShape member.
    with pytest.raises(ValueError) as error:
        light.area_shape
    assert str(error.value) == f"{0x41F00000} is not a valid EAreaShape."
    light.area_shape = sdk.EAreaShape.Disc
    light.type = L.Spot
    assert light.spot_innerAngle == 4.203895392974451e-45  # the shape's 3 read as a float


def test_light_copies_and_views():
    light = sdk.LightAsset()
    light.type = L.Spot
    direction = light.spot_direction
    direction.x = 5
    assert light.spot_direction.x == 0
    light.spot_direction = direction
    assert light.spot_direction.x == 5
    color = light.color
    color.x = 0.25
    assert light.color.x == 0.25
    assert repr(light).startswith("<vorn_py_sdk.LightAsset object at")


def test_environment_map():
    e = sdk.EnvironmentMapAsset()
    assert fields(e, ENV_DEFAULTS) == ENV_DEFAULTS
    assert properties(sdk.EnvironmentMapAsset) == ["uuid", "layout", "multiplier", "tint", "rotation", "parallax"] + BOX + ["texture"]
    for name in BOX:
        with pytest.raises(RuntimeError, match="^EnvironmentMapAsset is not of type EEnvMapParallax::Box$"):
            getattr(e, name)
        with pytest.raises(RuntimeError, match="^EnvironmentMapAsset is not of type EEnvMapParallax::Box$"):
            setattr(e, name, sdk.float3(1, 1, 1))
    e.parallax = sdk.EEnvMapParallax.Box
    assert [tuple(getattr(e, name)) for name in BOX] == [(0, 0, 0)] * 3
    extent = e.parallax_box_extent
    extent.x = 3
    assert e.parallax_box_extent.x == 0
    e.parallax_box_extent = extent
    assert e.parallax_box_extent.x == 3
    e.tint.z = 0.5
    assert e.tint.z == 0.5
    assert repr(e).startswith("<vorn_py_sdk.EnvironmentMapAsset object at")
