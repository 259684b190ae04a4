import enum

import pytest

import vorn_py_sdk as sdk

# name: (docstring, kind, [(member, value, docstring)] in registration order)
ENUMS = {
    "EMaterialProperty": (
        "Bit flags identifying which fields of a MaterialAsset are explicitly set. Used by MaterialAsset.matOverride "
        "to mark which overrides should be applied.", enum.IntFlag, [
            ("Off", 0, "No property is set."),
            ("Opacity", 1, "The 'opacity' field is set."),
            ("Clipping", 2, "The 'clipping' field is set."),
            ("Sidedness", 4, "The 'sidedness' field is set."),
            ("NormalMode", 8, "The 'normalMode' field is set."),
            ("Features", 16, "The 'features' field is set."),
            ("AlbedoColor", 32, "The 'albedoColor' field is set."),
            ("Emission", 64, "The 'emission' field is set."),
            ("PerceptualRoughness", 128, "The 'perceptualRoughness' field is set."),
            ("Metalness", 256, "The 'metalness' field is set."),
            ("CutOffValue", 512, "The 'cutOff' field is set."),
            ("Anisotropy", 1024, "The 'anisotropy' field is set."),
            ("UVScale", 2048, "The 'uvScale' field is set."),
            ("AlbedoTexture", 4096, "The 'albedoTexture' field is set."),
            ("NormalTexture", 8192, "The 'normalTexture' field is set."),
            ("ArmTexture", 16384, "The 'armTexture' field is set."),
            ("EmissionTexture", 32768, "The 'emissionTexture' field is set."),
            ("Sampler", 65536, "The 'sampler' field is set."),
        ]),
    "EMaterialFeatures": ("Optional shading feature set enabled on a material.", enum.Enum, [
        ("Standard", 0, "Standard PBR shading."),
        ("Anisotropy", 1, "Standard PBR with anisotropic specular highlights."),
    ]),
    "EMaterialOpacity": ("Opacity mode used by a material.", enum.Enum, [
        ("Opaque", 0, "Fully opaque surface."),
        ("Transparent", 1, "Alpha-blended transparent surface."),
    ]),
    "EMaterialClipping": ("Alpha clipping mode used by a material.", enum.Enum, [
        ("Off", 0, "No alpha clipping."),
        ("On", 1, "Alpha test against 'cutOff'."),
    ]),
    "EMaterialSidedness": ("Face culling mode used by a material.", enum.Enum, [
        ("Single", 0, "Render front faces only (back-face culling)."),
        ("Double", 1, "Render both front and back faces."),
    ]),
    "ENormalMode": ("How shading normals on back faces are derived from the front-face normal.", enum.Enum, [
        ("Flip", 0, "Flip the normal on back faces."),
        ("Mirror", 1, "Mirror the normal across the geometric normal on back faces."),
        ("Off", 2, "Do not modify the normal on back faces."),
    ]),
    "EInstanceType": ("Kind of instance, which selects the active type-specific fields on InstanceAsset.", enum.Enum, [
        ("Primitive", 0, "Built-in analytic primitive (sphere, box, ...)."),
        ("DynamicMesh", 1, "Mesh whose vertex/index buffers are streamed in at runtime."),
        ("Mesh", 2, "Mesh loaded from a file referenced by 'mesh_uri'."),
        ("SubScene", 3, "Reference to another scene file via 'subscene_uri'."),
    ]),
    "EPrimitiveType": ("Built-in analytic primitive type.", enum.Enum, [
        ("Plane", 0, "Unit plane primitive."),
        ("Sphere", 1, "Unit sphere primitive."),
        ("Cylinder", 2, "Unit cylinder primitive."),
        ("Capsule", 3, "Unit capsule primitive."),
        ("Box", 4, "Unit box primitive."),
    ]),
    "EToneMapper": ("Tone mapping operator applied to the final image.", enum.Enum, [
        ("Off", 0, "No tone mapping; output is linear HDR."),
        ("Reinhard", 1, "Reinhard tone mapping operator."),
        ("Neutral", 2, "Neutral tone mapping operator (Frostbite Neutral)."),
        ("ACES_1_3", 3, "ACES 1.3 tone mapping operator."),
        ("LUT", 4, "Use a Look Up Table for tone mapping and grading."),
    ]),
    "EAntiAliasing": ("Post-process anti-aliasing technique.", enum.Enum, [
        ("Off", 0, "Anti-aliasing disabled."),
        ("FXAA", 1, "Fast Approximate Anti-Aliasing."),
        ("SMAA", 2, "Subpixel Morphological Anti-Aliasing."),
    ]),
    "ELightType": ("Kind of light source.", enum.Enum, [
        ("Directional", 0, "Infinite directional light (e.g. sun)."),
        ("Point", 1, "Omnidirectional point light."),
        ("Spot", 2, "Spot light with inner/outer cone angles."),
        ("Area", 3, "Area light with a shape and finite extent."),
    ]),
    "ELightUnit": ("Photometric unit used to interpret the light intensity.", enum.Enum, [
        ("Lux", 0, "Illuminance, lumens per square meter."),
        ("Lumen", 1, "Luminous flux."),
        ("Candela", 2, "Luminous intensity."),
        ("Nit", 3, "Luminance, candela per square meter."),
        ("EV100", 4, "Exposure value at ISO 100."),
    ]),
    "EAreaShape": ("Shape of an area light.", enum.Enum, [
        ("Rectangle", 0, "Rectangular emitter."),
        ("Sphere", 1, "Spherical emitter."),
        ("Tube", 2, "Tube/capsule emitter."),
        ("Disc", 3, "Disc emitter."),
    ]),
    "EEnvMapLayout": ("Pixel layout used by an environment map texture.", enum.Enum, [
        ("LongLat", 0, "Equirectangular (longitude/latitude) panorama."),
        ("Column", 1, "Vertical strip of cube faces."),
        ("Row", 2, "Horizontal strip of cube faces."),
        ("HorizontalCross", 3, "Horizontal cube cross layout."),
        ("VerticalCross", 4, "Vertical cube cross layout."),
    ]),
    "EEnvMapParallax": ("Parallax correction model applied when sampling an environment map.", enum.Enum, [
        ("Off", 0, "Sample the environment at infinite distance, no parallax correction."),
        ("Box", 1, "Reproject the sample onto a box proxy, which makes the 'parallax_box_*' properties available."),
    ]),
    "EAnimationType": ("Kind of property animated by an AnimationAsset.", enum.Enum, [
        ("Transform", 0, "Animates the world-space transform (position and rotation) of the target."),
    ]),
    "ELightFieldType": ("Representation used by a LightFieldAsset.", enum.Enum, [
        ("SparseGrid", 1, "Volumetric sparse-grid radiance field."),
        ("GaussianField", 0, "Gaussian splat / 3DGS radiance field."),
    ]),
}


def test_every_enumeration_of_the_module_is_listed():
    found = {name for name, value in vars(sdk).items() if isinstance(value, enum.EnumMeta)}
    assert found == set(ENUMS)


@pytest.mark.parametrize("name", list(ENUMS))
def test_enumeration(name):
    doc, kind, members = ENUMS[name]
    cls = getattr(sdk, name)
    assert cls.__doc__ == doc
    assert issubclass(cls, kind)
    if kind is enum.Enum:
        assert not issubclass(cls, int)
    # Iteration follows registration (Off = 0 is not iterated in a flag enum,
    # but it is a member all the same).
    listed = list(cls.__members__.values())
    assert [(m.name, m.value) for m in listed] == [(n, v) for n, v, _ in members]
    for member_name, value, member_doc in members:
        member = cls[member_name]
        assert member.value == value and cls(value) is member
        assert member.__doc__ == member_doc


def test_material_flags_combine():
    combined = sdk.EMaterialProperty.Emission | sdk.EMaterialProperty.Metalness
    assert isinstance(combined, sdk.EMaterialProperty) and combined == 320


def test_light_field_types_iterate_sparse_grid_first():
    assert list(sdk.ELightFieldType) == [sdk.ELightFieldType.SparseGrid, sdk.ELightFieldType.GaussianField]
