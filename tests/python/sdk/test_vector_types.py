import math
import struct

import pytest

import vorn_py_sdk as sdk

F32 = lambda x: struct.unpack("f", struct.pack("f", x))[0]  # noqa: E731

CLASSES = [
    # name, components, default, unsigned, docstring
    ("uint2", "xy", (0, 0), True, "Two-component unsigned integer vector (x, y)."),
    ("uint3", "xyz", (0, 0, 0), True, "Three-component unsigned integer vector (x, y, z)."),
    ("uint4", "xyzw", (0, 0, 0, 0), True, "Four-component unsigned integer vector (x, y, z, w)."),
    ("float2", "xy", (0, 0), False, "Two-component single-precision float vector (x, y)."),
    ("float3", "xyz", (0, 0, 0), False, "Three-component single-precision float vector (x, y, z)."),
    ("float4", "xyzw", (0, 0, 0, 0), False, "Four-component single-precision float vector (x, y, z, w)."),
    ("quaternion", "xyzw", (0, 0, 0, 1), False, "Quaternion stored as (x, y, z, w) with w as the scalar component."),
]


def as_tuple(v):
    return tuple(v)


@pytest.mark.parametrize("name,components,default,unsigned,doc", CLASSES)
def test_class_shape(name, components, default, unsigned, doc):
    cls = getattr(sdk, name)
    assert cls.__doc__ == doc
    v = cls()
    assert len(v) == len(components)
    assert as_tuple(v) == default
    assert [getattr(v, c) for c in components] == list(default)
    values = tuple(range(3, 3 + len(components)))
    v = cls(*values)
    assert as_tuple(v) == values
    assert type(v[0]) is (int if unsigned else float)
    # Components by keyword, as the parameter names say.
    assert as_tuple(cls(**dict(zip(components, values)))) == values
    # Indexing writes the component it names.
    v[len(components) - 1] = 9
    assert getattr(v, components[-1]) == 9
    setattr(v, components[0], 7)
    assert v[0] == 7
    # Unpacking works through the sequence protocol.
    first, *_ = v
    assert first == 7


@pytest.mark.parametrize("name,components,default,unsigned,doc", CLASSES)
def test_index_errors(name, components, default, unsigned, doc):
    v = getattr(sdk, name)()
    with pytest.raises(IndexError) as error:
        v[len(components)]
    assert str(error.value) == ""
    with pytest.raises(IndexError):
        v[len(components)] = 1
    # A negative index does not convert.
    with pytest.raises(TypeError):
        v[-1]
    with pytest.raises(TypeError):
        getattr(sdk, name)(*([1] * (len(components) + 1)))
    assert as_tuple(v) == default


@pytest.mark.parametrize("name", ["uint2", "uint3", "uint4"])
@pytest.mark.parametrize("bad", [-1, 4294967296, 1.5, "1"])
def test_unsigned_components_reject_what_does_not_fit(name, bad):
    v = getattr(sdk, name)()
    with pytest.raises(TypeError):
        v.x = bad
    with pytest.raises(TypeError):
        v[1] = bad
    assert v.x == 0 and v[1] == 0
    v.x = 4294967295
    assert v.x == 4294967295


def test_building_uint2_from_a_negative_number_fails():
    with pytest.raises(TypeError):
        sdk.uint2(1, -1)


def test_float_components_are_narrowed_to_32_bits():
    v = sdk.float2(0.1, 0.2)
    assert (v.x, v.y) == (F32(0.1), F32(0.2))
    assert v.x != 0.1
    assert repr(v) == "float2(0.100000, 0.200000)"
    v.y = 3  # an int is a real number too
    assert v.y == 3.0


@pytest.mark.parametrize("value,text", [
    (sdk.uint2(3, 4), "uint2(3, 4)"),
    (sdk.uint4(0, 1, 4294967295, 7), "uint4(0, 1, 4294967295, 7)"),
    (sdk.float3(1, 2, 3), "float3(1.000000, 2.000000, 3.000000)"),
    (sdk.float4(-0.5, 1e10, 1e-7, -0.0), "float4(-0.500000, 10000000000.000000, 0.000000, -0.000000)"),
    (sdk.quaternion(), "quaternion(0.000000, 0.000000, 0.000000, 1.000000)"),
])
def test_repr(value, text):
    assert repr(value) == text


def test_values_are_not_compared_by_content():
    a, b = sdk.float3(1, 2, 3), sdk.float3(1, 2, 3)
    assert a != b and a == a


@pytest.mark.parametrize("function,argument,expected", [
    ("float3_z_up_to_y_up_a", sdk.float3(1, 2, 3), (2, 3, 1)),
    ("float3_y_up_a_to_z_up", sdk.float3(2, 3, 1), (1, 2, 3)),
    ("quaternion_z_up_to_y_up_a", sdk.quaternion(1, 2, 3, 4), (2, 3, 1, 4)),
    ("quaternion_y_up_a_to_z_up", sdk.quaternion(2, 3, 1, 4), (1, 2, 3, 4)),
    ("quaternion_xyzw_to_wxyz", sdk.quaternion(1, 2, 3, 4), (4, 1, 2, 3)),
    ("quaternion_wxyz_to_xyzw", sdk.quaternion(4, 1, 2, 3), (1, 2, 3, 4)),
])
def test_conversions(function, argument, expected):
    before = tuple(argument)
    result = getattr(sdk, function)(argument)
    assert tuple(result) == expected
    assert tuple(argument) == before and result is not argument


def test_conversions_round_trip_exactly():
    for v in [sdk.float3(0.1, -7.25, 1e-30), sdk.float3(1e30, -0.0, 3.3)]:
        assert tuple(sdk.float3_y_up_a_to_z_up(sdk.float3_z_up_to_y_up_a(v))) == tuple(v)
    q = sdk.quaternion(0.1, 0.2, 0.3, 0.9)
    assert tuple(sdk.quaternion_y_up_a_to_z_up(sdk.quaternion_z_up_to_y_up_a(q))) == tuple(q)


def test_conjugate_flips_sign_bits():
    c = sdk.quaternion_conjugate(sdk.quaternion(1, -2, 0, 4))
    assert tuple(c) == (-1, 2, 0, 4)
    assert math.copysign(1, c.z) == -1


def test_hamilton_product():
    q = sdk.quaternion(0.5, -1.5, 2, 3)
    assert tuple(sdk.quaternion_mul(sdk.quaternion(), q)) == tuple(q)
    i, j = sdk.quaternion(1, 0, 0, 0), sdk.quaternion(0, 1, 0, 0)
    assert tuple(sdk.quaternion_mul(i, j)) == (0, 0, 1, 0)
    assert tuple(sdk.quaternion_mul(j, i)) == (0, 0, -1, 0)
    a, b = sdk.quaternion(1, 2, 3, 4), sdk.quaternion(5, 6, 7, 8)
    # Not normalised: (1+2i+3j+4k as x,y,z,w) times (5,6,7,8).
    assert tuple(sdk.quaternion_mul(a, b)) == (24, 48, 48, -6)


@pytest.mark.parametrize("name,doc", [
    ("float3_z_up_to_y_up_a", "float3_z_up_to_y_up_a(v: vorn_py_sdk.float3) -> vorn_py_sdk.float3\n\nConvert a float3 from a Z-up coordinate system to the Y-up (variant A) convention."),
    ("quaternion_mul", "quaternion_mul(a: vorn_py_sdk.quaternion, b: vorn_py_sdk.quaternion) -> vorn_py_sdk.quaternion\n\nReturn the Hamilton product a * b of two quaternions."),
])
def test_function_signatures(name, doc):
    assert getattr(sdk, name).__doc__ == doc


def test_constructor_and_property_docstrings():
    assert sdk.quaternion.__init__.__doc__ == (
        "__init__(self) -> None\n__init__(self, x: float, y: float, z: float, w: float) -> None\n\nOverloaded function.\n\n"
        "1. ``__init__(self) -> None``\n\nConstruct the identity quaternion (0, 0, 0, 1).\n\n"
        "2. ``__init__(self, x: float, y: float, z: float, w: float) -> None``\n\n"
        "Construct a quaternion from explicit components.")
    assert sdk.quaternion.w.__doc__ == "W component (scalar / real)."
    assert sdk.uint3.z.__doc__ == "Z component."
