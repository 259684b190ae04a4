// The animation records. A track owns its frames; Python gets tracks and
// frames only as copies (from SceneAsset.get_animation and get_frame) and
// stores them back with the set methods, so no two Python objects share a
// frame array.

#include "python/sdk/animation_copy.h"
#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"
#include "scene/scene_asset.h"

namespace vorn::sdk {

void bind_animation(nb::module_& m) {
    nb::enum_<EAnimationType>(m, "EAnimationType", "Kind of property animated by an AnimationAsset.")
        .value("Transform", EAnimationType::Transform,
               "Animates the world-space transform (position and rotation) of the target.");

    // Present for completeness: nothing in the module takes or returns one.
    nb::class_<TransformFrameData>(m, "TransformFrameData", "Transform sample at a single animation frame.")
        .def_rw("position", &TransformFrameData::position, "World-space position at this frame.")
        .def_rw("rotation", &TransformFrameData::rotation, "World-space rotation at this frame.");

    nb::class_<FrameAsset> frame(
        m, "FrameAsset",
        "A single keyframe of an animation. The active fields depend on the parent AnimationAsset's 'type'.");
    frame.def_rw("timeStamp", &FrameAsset::timeStamp, "Frame timestamp in seconds.");
    frame.def_prop_rw(
        "transform_position", [](const FrameAsset& f) { return f.transform.position; },
        [](FrameAsset& f, const float3& v) { f.transform.position = v; },
        "Position component of a transform keyframe. Valid only when the parent animation's type is Transform.");
    frame.def_prop_rw(
        "transform_rotation", [](const FrameAsset& f) { return f.transform.rotation; },
        [](FrameAsset& f, const quaternion& q) { f.transform.rotation = q; },
        "Rotation component of a transform keyframe. Valid only when the parent animation's type is Transform.");

    nb::class_<AnimationAsset> animation(m, "AnimationAsset", "An animation track bound to a target asset by UUID.");
    animation.def_rw("uuid", &AnimationAsset::uuid, "Unique identifier of the animation asset.");
    animation.def_rw("targetUUID", &AnimationAsset::targetUUID, "UUID of the asset driven by this animation.");
    animation.def_rw("type", &AnimationAsset::type, "Kind of property this animation drives.");
    // The frame vector has no Python class: reading or assigning this raises
    // TypeError, and the indexed accessors below are the way to the frames.
    // The signatures say so in Python's terms rather than the C++ type's name,
    // which is no valid annotation.
    animation.def_rw("frameArray", &AnimationAsset::frameArray,
                     nb::for_getter(nb::sig("def frameArray(self) -> typing.NoReturn")),
                     nb::for_setter(nb::sig("def frameArray(self, arg: typing.NoReturn, /) -> None")),
                     "Underlying vector of keyframes; prefer the indexed 'frame' accessors.");
    def_array(animation, &AnimationAsset::frameArray,
              {"get_frame", "Return the frame at the given index. A FrameAsset is a single keyframe of this animation.",
               "set_frame", "Replace the frame at the given index. A FrameAsset is a single keyframe of this animation.",
               "frame_resize", "Resize the frame array to the given length.", "frame_size",
               "Return the number of frame entries."});
}

void bind_light_field(nb::module_& m) {
    // SparseGrid is registered, and so iterates, first.
    nb::enum_<ELightFieldType>(m, "ELightFieldType", "Representation used by a LightFieldAsset.")
        .value("SparseGrid", ELightFieldType::SparseGrid, "Volumetric sparse-grid radiance field.")
        .value("GaussianField", ELightFieldType::GaussianField, "Gaussian splat / 3DGS radiance field.");

    nb::class_<LightFieldAsset> cls(m, "LightFieldAsset", "A captured radiance field placed in the scene.");
    cls.def(nb::init<>(), "Construct a default-initialized light field asset.");
    cls.def_rw("uuid", &LightFieldAsset::uuid, "Unique identifier of the light field asset.");
    cls.def_rw("type", &LightFieldAsset::type, "Underlying representation of the light field.");
    cls.def_rw("position", &LightFieldAsset::position, "World-space position of the light field.");
    cls.def_rw("rotation", &LightFieldAsset::rotation, "World-space rotation of the light field.");
    cls.def_rw("scale", &LightFieldAsset::scale, "World-space scale of the light field.");
    cls.def_rw("tint", &LightFieldAsset::tint, "RGB tint multiplied with the light field radiance.");
    def_text(cls, "uri", &LightFieldAsset::uri, "Path to the light field data file.");
}

}  // namespace vorn::sdk
