import pytest

import vorn_py_sdk as sdk

# class: (class docstring, constructor docstring or None for a class without one)
CLASSES = {
    "MaterialAsset": ("A physically-based material description. When used as 'InstanceAsset.matOverride', only the "
                      "fields whose 'EMaterialProperty' bit is set are applied.",
                      "Construct a default-initialized material asset."),
    "InstanceAsset": ("An instance placed in the scene. The active fields depend on 'type'; type-specific accessors "
                      "raise RuntimeError when used on the wrong type.", "Construct a default-initialized instance asset."),
    "LensOpticalData": ("Lens optical settings of the camera profile.", "Construct default-initialized lens optical settings."),
    "LensDistortionData": ("Lens distortion (radial k1..k3).", "Construct default-initialized lens distortion settings."),
    "ChromaticAberrationData": ("Chromatic aberration settings of the lens.",
                                "Construct default-initialized chromatic aberration settings."),
    "LensVignetteData": ("Vignetting settings of the lens.", "Construct default-initialized vignetting settings."),
    "LensApertureData": ("Aperture settings of the lens.", "Construct default-initialized aperture settings."),
    "LensData": ("Lens settings of the camera profile.", "Construct default-initialized lens settings."),
    "SensorExposureData": ("Exposure settings of the sensor.", "Construct default-initialized sensor exposure settings."),
    "SensorNoiseData": ("Noise model settings of the sensor.", "Construct default-initialized sensor noise settings."),
    "SensorData": ("Sensor settings of the camera profile.", "Construct default-initialized sensor settings."),
    "ColorManagementData": ("Color management settings of the camera profile.",
                            "Construct default-initialized color management settings."),
    "CameraProfileAsset": ("Optical and imaging settings of a camera, stored as a reusable asset.",
                           "Construct a default-initialized camera profile asset."),
    "CameraAsset": ("A view of the scene defined by a transform, projection and a referenced camera profile.",
                    "Construct a default-initialized camera asset."),
    "LightAsset": ("A scene light. The active fields depend on 'type'; type-specific accessors raise RuntimeError if "
                   "used on the wrong type.", "Construct a default-initialized light asset."),
    "EnvironmentMapAsset": ("Image-based environment map providing infinite-distance lighting.",
                            "Construct a default-initialized environment map asset."),
    "TransformFrameData": ("Transform sample at a single animation frame.", None),
    "FrameAsset": ("A single keyframe of an animation. The active fields depend on the parent AnimationAsset's 'type'.", None),
    "AnimationAsset": ("An animation track bound to a target asset by UUID.", None),
    "LightFieldAsset": ("A captured radiance field placed in the scene.", "Construct a default-initialized light field asset."),
    "SceneAsset": ("Top-level scene container holding all instances, lights, cameras, environment maps, animations "
                   "and light fields.", "Construct an empty scene using the SDK's default allocator."),
}

# A sample of property and method docstrings, the long and the overlaid ones.
MEMBERS = {
    ("MaterialAsset", "sampler"): (
        "String describing the sampler state. The string is using this format: '<filter>_<mode>', where <filter> is "
        "one of ['linear', 'point'/'nearest', 'aniso4', 'aniso8', 'aniso16'] and <mode> is one of ['clamp', "
        "'wrap'/'repeat', 'mirror', 'mirror-once', 'border']. For example, 'linear_wrap' or 'aniso16_mirror'. The "
        "special value 'default_sampler' can be used to request the default sampler state (linear_wrap)."),
    ("InstanceAsset", "dynamicMesh_dynamicConnectivity"): (
        "If True, the dynamic mesh connectivity (triangle indices) can change at runtime, it's used for surfaces that "
        "are remeshed every frame. if False, it is fixed and only vertex data can change. Raises RuntimeError if the "
        "object's 'type' does not match this property."),
    ("LightAsset", "spot_innerAngle"): (
        "Inner cone half-angle, in degrees, where the light is at full intensity. Raises RuntimeError if the object's "
        "'type' does not match this property."),
    ("EnvironmentMapAsset", "parallax_box_capture_origin"): (
        "Local-space position from which the environment map was captured. Raises RuntimeError if the object's "
        "'type' does not match this property."),
    ("SensorExposureData", "exposureCompensation"): (
        "Stop offset applied on top of the physical exposure, positive values brighten the image."),
    ("FrameAsset", "transform_rotation"): (
        "Rotation component of a transform keyframe. Valid only when the parent animation's type is Transform."),
    ("AnimationAsset", "frameArray"): "Underlying vector of keyframes; prefer the indexed 'frame' accessors.",
}


@pytest.mark.parametrize("name", list(CLASSES))
def test_class_and_constructor_docstrings(name):
    doc, constructor = CLASSES[name]
    cls = getattr(sdk, name)
    assert cls.__doc__ == doc
    if constructor is None:
        with pytest.raises(TypeError):
            cls()
    else:
        assert cls.__init__.__doc__ == f"__init__(self) -> None\n\n{constructor}"


@pytest.mark.parametrize("owner,name", list(MEMBERS))
def test_member_docstrings(owner, name):
    member = vars(getattr(sdk, owner))[name]
    assert member.__doc__ == MEMBERS[owner, name]
    # Getter and setter carry the same text.
    assert member.fget.__doc__.split("\n\n", 1)[1] == MEMBERS[owner, name]
    assert member.fset.__doc__.split("\n\n", 1)[1] == MEMBERS[owner, name]
