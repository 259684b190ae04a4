// EnvironmentMapAsset with EEnvMapLayout and EEnvMapParallax. The box fields
// are reachable only while the parallax mode is Box.

#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"
#include "scene/scene_asset.h"

namespace vorn::sdk {

namespace {

// One message shared by all three box properties; def_checked receives it alongside is_box.
constexpr const char* kNotBox = "EnvironmentMapAsset is not of type EEnvMapParallax::Box";

// The gate compares parallax alone; layout and texture play no part. Setting parallax through its
// def_rw writes only that field, so box values set earlier survive a switch to Off and reappear on
// a switch back to Box.
bool is_box(const EnvironmentMapAsset& e) { return e.parallax == EEnvMapParallax::Box; }

}  // namespace

void bind_environment_map(nb::module_& m) {
    nb::enum_<EEnvMapLayout>(m, "EEnvMapLayout", "Pixel layout used by an environment map texture.")
        .value("LongLat", EEnvMapLayout::LongLat, "Equirectangular (longitude/latitude) panorama.")
        .value("Column", EEnvMapLayout::Column, "Vertical strip of cube faces.")
        .value("Row", EEnvMapLayout::Row, "Horizontal strip of cube faces.")
        .value("HorizontalCross", EEnvMapLayout::HorizontalCross, "Horizontal cube cross layout.")
        .value("VerticalCross", EEnvMapLayout::VerticalCross, "Vertical cube cross layout.");

    // Box is the only mode under which the three parallax_box_* accessors below pass their check.
    nb::enum_<EEnvMapParallax>(m, "EEnvMapParallax", "Parallax correction model applied when sampling an environment map.")
        .value("Off", EEnvMapParallax::Off, "Sample the environment at infinite distance, no parallax correction.")
        .value("Box", EEnvMapParallax::Box,
               "Reproject the sample onto a box proxy, which makes the 'parallax_box_*' properties available.");

    nb::class_<EnvironmentMapAsset> cls(m, "EnvironmentMapAsset",
                                        "Image-based environment map providing infinite-distance lighting.");
    cls.def(nb::init<>(), "Construct a default-initialized environment map asset.");
    cls.def_rw("uuid", &EnvironmentMapAsset::uuid, "Unique identifier of the environment map asset.");
    cls.def_rw("layout", &EnvironmentMapAsset::layout, "Pixel layout of the source texture.");
    cls.def_rw("multiplier", &EnvironmentMapAsset::multiplier, "Scalar multiplier applied to the environment radiance.");
    cls.def_rw("tint", &EnvironmentMapAsset::tint, "RGB tint multiplied with the environment radiance.");
    cls.def_rw("rotation", &EnvironmentMapAsset::rotation, "Rotation around the world up axis, in degrees.");
    cls.def_rw("parallax", &EnvironmentMapAsset::parallax, "Parallax mode of the environment map.");
    // The lambda returns a reference to the member, so reads and writes both reach the stored
    // float3 once the gate passes.
    def_checked<float3>(cls, "parallax_box_extent",
                        [](EnvironmentMapAsset& e) -> float3& { return e.parallax_box_extent; }, is_box, kNotBox,
                        "Extent of the parallax correction box, in world units. Raises RuntimeError if the object's "
                        "'type' does not match this property.");
    // Gated the same way as the extent; the capture origin is a separate member that the bindings
    // never derive from the box position.
    def_checked<float3>(cls, "parallax_box_capture_origin",
                        [](EnvironmentMapAsset& e) -> float3& { return e.parallax_box_capture_origin; }, is_box, kNotBox,
                        "Local-space position from which the environment map was captured. Raises RuntimeError if the "
                        "object's 'type' does not match this property.");
    // Gated the same way; the box position is kept apart from the capture origin above.
    def_checked<float3>(cls, "parallax_box_world_position",
                        [](EnvironmentMapAsset& e) -> float3& { return e.parallax_box_world_position; }, is_box, kNotBox,
                        "World-space center of the parallax correction box. Raises RuntimeError if the object's 'type' "
                        "does not match this property.");
    // The texture path goes through def_text, like the other file references in the module.
    def_text(cls, "texture", &EnvironmentMapAsset::texture, "Path to the environment map texture file.");
}

}  // namespace vorn::sdk
