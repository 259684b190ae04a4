import struct

import pytest

import vorn_py_sdk as sdk
from conftest import fields

P = sdk.EMaterialProperty

DEFAULTS = {
    "opacity": sdk.EMaterialOpacity.Opaque,
    "clipping": sdk.EMaterialClipping.Off,
    "sidedness": sdk.EMaterialSidedness.Single,
    "normalMode": sdk.ENormalMode.Flip,
    "features": sdk.EMaterialFeatures.Standard,
    "albedoColor": (1, 1, 1, 1),
    "emission": (0, 0, 0),
    "perceptualRoughness": 1.0,
    "metalness": 0.0,
    "cutOff": 0.5,
    "anisotropy": 0.0,
    "uvScale": (1, 1),
}
TEXTS = ["albedoTexture", "armTexture", "normalTexture", "emissionTexture", "sampler"]


def test_defaults_without_startup():
    m = sdk.MaterialAsset()
    assert fields(m, DEFAULTS) == DEFAULTS
    # Unset texts read without the string cache.
    assert fields(m, TEXTS) == dict.fromkeys(TEXTS, "")
    assert not any(m.has_properties(flag) for flag in P.__members__.values())


def test_property_order_and_docstrings():
    names = [n for n, v in vars(sdk.MaterialAsset).items() if isinstance(v, property)]
    assert names == list(DEFAULTS) + ["albedoTexture", "armTexture", "normalTexture", "emissionTexture", "sampler"]
    assert sdk.MaterialAsset.cutOff.__doc__ == "Alpha cutoff threshold used when clipping is enabled."
    assert sdk.MaterialAsset.has_properties.__doc__ == (
        "has_properties(self, flag: vorn_py_sdk.EMaterialProperty) -> bool\n\n"
        "Return True if the given EMaterialProperty flag is set in 'properties'.")


def test_property_bits():
    m = sdk.MaterialAsset()
    m.set_properties(P.Emission | P.Metalness)
    assert m.has_properties(P.Emission) and m.has_properties(P.Metalness)
    assert not m.has_properties(P.Opacity) and not m.has_properties(P.Off)
    # Any one of a combination is enough.
    assert m.has_properties(P.Opacity | P.Metalness)
    m.clear_properties(P.Emission)
    assert not m.has_properties(P.Emission) and m.has_properties(P.Metalness)
    # An int equal to a member's value is that member.
    m.set_properties(4096)
    assert m.has_properties(P.AlbedoTexture)


@pytest.mark.parametrize("bad", [96, 3, "Opacity", None, sdk.EMaterialOpacity.Transparent])
def test_property_bits_reject_what_is_no_member(bad):
    m = sdk.MaterialAsset()
    for method in (m.set_properties, m.clear_properties, m.has_properties):
        with pytest.raises(TypeError):
            method(bad)
    assert not m.has_properties(P.Opacity | P.Clipping | P.Emission | P.Metalness)


def test_assigning_a_field_does_not_mark_it():
    m = sdk.MaterialAsset()
    m.metalness = 0.7
    assert m.metalness == struct.unpack("f", struct.pack("f", 0.7))[0]
    assert not m.has_properties(P.Metalness)
    # Ranges named in the docstrings are not enforced.
    m.perceptualRoughness = -3
    assert m.perceptualRoughness == -3


def test_vector_properties_are_views_and_setters_copy():
    m = sdk.MaterialAsset()
    view = m.albedoColor
    view.w = 0.5
    assert m.albedoColor.w == 0.5
    color = sdk.float4(0.1, 0.2, 0.3, 0.4)
    m.albedoColor = color
    color.x = 9
    assert m.albedoColor.x != 9
    del m
    # The view keeps its material alive.
    view.x = 2
    assert view.x == 2
    with pytest.raises(TypeError):
        sdk.MaterialAsset().emission = sdk.float4()
    with pytest.raises(TypeError):
        sdk.MaterialAsset().uvScale = (1, 2)


def test_enum_properties_take_members_or_their_values():
    m = sdk.MaterialAsset()
    m.opacity = 1
    assert m.opacity is sdk.EMaterialOpacity.Transparent
    for bad in (2, -1, sdk.EMaterialClipping.On, "Transparent"):
        with pytest.raises(TypeError):
            m.opacity = bad
    assert m.opacity is sdk.EMaterialOpacity.Transparent
    m.normalMode = sdk.ENormalMode.Off
    assert m.normalMode is sdk.ENormalMode.Off


def test_texts(sdk):
    m = sdk.MaterialAsset()
    m.albedoTexture = "textures/albedo.png"
    m.sampler = "not a sampler at all"
    m.normalTexture = "n\x00ignored"
    m.armTexture = "ünï©ødé/arm.png"
    assert fields(m, TEXTS) == {
        "albedoTexture": "textures/albedo.png", "armTexture": "ünï©ødé/arm.png", "normalTexture": "n",
        "emissionTexture": "", "sampler": "not a sampler at all"}
    with pytest.raises(TypeError):
        m.albedoTexture = b"bytes.png"
    assert m.albedoTexture == "textures/albedo.png"
    # Two materials given the same text share it.
    other = sdk.MaterialAsset()
    other.emissionTexture = "textures/albedo.png"
    assert other.emissionTexture == m.albedoTexture
    m.albedoTexture = ""
    m.normalTexture = "\x00after"
    assert m.albedoTexture == "" and m.normalTexture == ""


def test_empty_text_stores_no_string():
    # An empty text is stored as "no string", so reading it needs no cache;
    # a real text does.
    sdk.startup()
    m = sdk.MaterialAsset()
    m.albedoTexture = "a.png"
    m.albedoTexture = ""
    m.sampler = "linear_wrap"
    sdk.shutdown()
    assert m.albedoTexture == ""
    with pytest.raises(RuntimeError):
        m.sampler


def test_repr_is_pythons_default():
    assert repr(sdk.MaterialAsset()).startswith("<vorn_py_sdk.MaterialAsset object at 0x")
