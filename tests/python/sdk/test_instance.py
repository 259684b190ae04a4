import pytest

import vorn_py_sdk as sdk
from conftest import fields

T = sdk.EInstanceType

DEFAULTS = {
    "uuid": 2**64 - 1, "position": (0, 0, 0), "rotation": (0, 0, 0, 1), "scale": (1, 1, 1), "type": T.Mesh,
    "enabled": True, "smooth": False, "convertAxis": False,
}
PROPERTY_ORDER = [
    "uuid", "name", "position", "rotation", "scale", "type", "primitive_type", "mesh_uri", "subscene_uri",
    "dynamicMesh_numVertices", "dynamicMesh_numTriangles", "dynamicMesh_dynamicConnectivity", "matOverride",
    "enabled", "smooth", "convertAxis",
]
NOT_PRIMITIVE = "InstanceAsset is not of type EInstanceType::Primitive"
NOT_DYNAMIC = "InstanceAsset is not of type EInstanceType::DynamicMesh"
DEFAULT_REPR = ("InstanceAsset = {uuid=18446744073709551615, position=float3(0, 0, 0), rotation=quaternion(0, 0, 0, 1), "
                "scale=float3(1, 1, 1), type=mesh, data=MeshData(uri=Invalid), matOverride=MaterialAsset(...), "
                "enabled=True, smooth=False, convertAxis=False}")


def test_defaults():
    i = sdk.InstanceAsset()
    assert fields(i, DEFAULTS) == DEFAULTS
    assert i.name == "" and i.mesh_uri == "" and i.subscene_uri == ""
    assert not i.matOverride.has_properties(sdk.EMaterialProperty.Opacity)
    assert repr(i) == DEFAULT_REPR
    assert [n for n, v in vars(sdk.InstanceAsset).items() if isinstance(v, property)] == PROPERTY_ORDER


# (property, value to set, the kind it needs, message)
CHECKED = [
    ("primitive_type", sdk.EPrimitiveType.Box, T.Primitive, NOT_PRIMITIVE),
    ("dynamicMesh_numVertices", 5, T.DynamicMesh, NOT_DYNAMIC),
    ("dynamicMesh_numTriangles", 4294967295, T.DynamicMesh, NOT_DYNAMIC),
    ("dynamicMesh_dynamicConnectivity", True, T.DynamicMesh, NOT_DYNAMIC),
]


@pytest.mark.parametrize("name,value,kind,message", CHECKED)
def test_type_checked_accessors(name, value, kind, message):
    for other in T:
        if other is kind:
            continue
        i = sdk.InstanceAsset()
        i.type = other
        before = repr(i)
        with pytest.raises(RuntimeError) as error:
            getattr(i, name)
        assert str(error.value) == message
        with pytest.raises(RuntimeError) as error:
            setattr(i, name, value)
        assert str(error.value) == message
        assert repr(i) == before
    i = sdk.InstanceAsset()
    i.type = kind
    setattr(i, name, value)
    assert getattr(i, name) == value


def test_a_value_that_does_not_convert_is_a_type_error_on_any_kind():
    i = sdk.InstanceAsset()
    with pytest.raises(TypeError):
        i.dynamicMesh_numVertices = -1
    with pytest.raises(TypeError):
        i.primitive_type = 9
    i.type = T.DynamicMesh
    with pytest.raises(TypeError):
        i.dynamicMesh_dynamicConnectivity = 1
    assert i.dynamicMesh_numVertices == 0 and i.dynamicMesh_dynamicConnectivity is False


def test_type_accepts_member_values_only():
    i = sdk.InstanceAsset()
    i.type = 1
    assert i.type is T.DynamicMesh
    with pytest.raises(TypeError):
        i.type = 7
    with pytest.raises(TypeError):
        i.enabled = 1
    assert i.type is T.DynamicMesh and i.enabled is True


def test_the_type_slot_is_shared_and_never_converted(sdk):
    i = sdk.InstanceAsset()
    i.type = T.DynamicMesh
    i.dynamicMesh_numVertices = 3
    i.dynamicMesh_numTriangles = 7
    i.dynamicMesh_dynamicConnectivity = True
    i.type = T.Primitive
    assert i.primitive_type is sdk.EPrimitiveType.Capsule  # the vertex count's word
    i.primitive_type = sdk.EPrimitiveType.Sphere
    i.type = T.DynamicMesh
    assert (i.dynamicMesh_numVertices, i.dynamicMesh_numTriangles, i.dynamicMesh_dynamicConnectivity) == (1, 7, True)
    i.dynamicMesh_numVertices = 9
    i.type = T.Primitive
    with pytest.raises(ValueError) as error:
        i.primitive_type
    assert str(error.value) == "9 is not a valid EPrimitiveType."
    # The path covers both count words and is there whatever the type.
    i.mesh_uri = "meshes/a.obj"
    assert i.subscene_uri == "meshes/a.obj"
    i.subscene_uri = "scenes/b.json"
    assert i.mesh_uri == "scenes/b.json"
    i.type = T.Mesh
    assert i.mesh_uri == "scenes/b.json"


def test_a_fresh_primitive_is_a_plane():
    i = sdk.InstanceAsset()
    i.type = T.Primitive
    assert i.primitive_type is sdk.EPrimitiveType.Plane


@pytest.mark.parametrize("setup,data", [
    (lambda i: (setattr(i, "type", T.Mesh), setattr(i, "mesh_uri", "meshes/chair.glb")),
     "data=MeshData(uri=StringCache(meshes/chair.glb))"),
    (lambda i: setattr(i, "type", T.SubScene), "data=SubSceneData(uri=Invalid)"),
    (lambda i: (setattr(i, "type", T.SubScene), setattr(i, "subscene_uri", "s.json")),
     "data=SubSceneData(uri=StringCache(s.json))"),
    (lambda i: (setattr(i, "type", T.DynamicMesh), setattr(i, "dynamicMesh_numVertices", 12),
                setattr(i, "dynamicMesh_numTriangles", 4), setattr(i, "dynamicMesh_dynamicConnectivity", True)),
     "data=DynamicMeshData(numVertices=12, numTriangles=4)"),
    (lambda i: (setattr(i, "type", T.Primitive), setattr(i, "primitive_type", sdk.EPrimitiveType.Box)),
     "data=PrimitiveData(type=box)"),
])
def test_repr_of_each_type(sdk, setup, data):
    i = sdk.InstanceAsset()
    setup(i)
    i.uuid = 42
    i.position = sdk.float3(0.1, 20.784611, 100)
    i.rotation = sdk.quaternion(0, -0.5, 0, 1e-7)
    i.smooth = True
    type_name = {T.Mesh: "mesh", T.SubScene: "subscene", T.DynamicMesh: "dynamic_mesh", T.Primitive: "primitive"}[i.type]
    assert repr(i) == (
        "InstanceAsset = {uuid=42, position=float3(0.1, 20.7846, 100), rotation=quaternion(0, -0.5, 0, 1e-07), "
        f"scale=float3(1, 1, 1), type={type_name}, {data}, matOverride=MaterialAsset(...), enabled=True, "
        "smooth=True, convertAxis=False}")


def test_views_and_copies():
    i = sdk.InstanceAsset()
    position = i.position
    position.x = 4
    assert i.position.x == 4
    override = i.matOverride
    override.set_properties(sdk.EMaterialProperty.Metalness)
    override.metalness = 0.25
    assert i.matOverride.has_properties(sdk.EMaterialProperty.Metalness) and i.matOverride.metalness == 0.25
    material = sdk.MaterialAsset()
    material.set_properties(sdk.EMaterialProperty.Opacity)
    i.matOverride = material
    material.set_properties(sdk.EMaterialProperty.Sampler)
    assert i.matOverride.has_properties(sdk.EMaterialProperty.Opacity)
    assert not i.matOverride.has_properties(sdk.EMaterialProperty.Sampler | sdk.EMaterialProperty.Metalness)
    # Views keep the instance alive after the last name for it is gone.
    scale = i.scale
    del i, override
    scale.y = 3
    assert tuple(scale) == (1, 3, 1)


def test_name(sdk):
    i = sdk.InstanceAsset()
    i.name = "chair"
    assert i.name == "chair"
    i.name = ""
    assert i.name == ""
