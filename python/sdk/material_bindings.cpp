// MaterialAsset and its enumerations. The property-bit word is reached only
// through set/clear/has_properties: assigning a field never marks it set.

#include "python/sdk/binding_support.h"
#include "python/sdk/bindings.h"
#include "scene/material_asset.h"

namespace vorn::sdk {

// Every enum bound here has to be registered for the opacity, clipping, sidedness, normalMode and
// features attributes further down to convert between Python and C++.
void bind_material(nb::module_& m) {
    using namespace nb::literals;

    // is_flag and is_arithmetic let Python combine members with |. One call such as
    // set_properties(EMaterialProperty.Opacity | EMaterialProperty.Clipping) then carries several
    // bits at once.
    nb::enum_<EMaterialProperty>(m, "EMaterialProperty",
                                 "Bit flags identifying which fields of a MaterialAsset are explicitly set. Used by "
                                 "MaterialAsset.matOverride to mark which overrides should be applied.",
                                 nb::is_flag(), nb::is_arithmetic())
        .value("Off", EMaterialProperty::Off, "No property is set.")
        .value("Opacity", EMaterialProperty::Opacity, "The 'opacity' field is set.")
        .value("Clipping", EMaterialProperty::Clipping, "The 'clipping' field is set.")
        .value("Sidedness", EMaterialProperty::Sidedness, "The 'sidedness' field is set.")
        .value("NormalMode", EMaterialProperty::NormalMode, "The 'normalMode' field is set.")
        .value("Features", EMaterialProperty::Features, "The 'features' field is set.")
        .value("AlbedoColor", EMaterialProperty::AlbedoColor, "The 'albedoColor' field is set.")
        .value("Emission", EMaterialProperty::Emission, "The 'emission' field is set.")
        .value("PerceptualRoughness", EMaterialProperty::PerceptualRoughness, "The 'perceptualRoughness' field is set.")
        .value("Metalness", EMaterialProperty::Metalness, "The 'metalness' field is set.")
        .value("CutOffValue", EMaterialProperty::CutOffValue, "The 'cutOff' field is set.")
        .value("Anisotropy", EMaterialProperty::Anisotropy, "The 'anisotropy' field is set.")
        .value("UVScale", EMaterialProperty::UVScale, "The 'uvScale' field is set.")
        .value("AlbedoTexture", EMaterialProperty::AlbedoTexture, "The 'albedoTexture' field is set.")
        .value("NormalTexture", EMaterialProperty::NormalTexture, "The 'normalTexture' field is set.")
        .value("ArmTexture", EMaterialProperty::ArmTexture, "The 'armTexture' field is set.")
        .value("EmissionTexture", EMaterialProperty::EmissionTexture, "The 'emissionTexture' field is set.")
        .value("Sampler", EMaterialProperty::Sampler, "The 'sampler' field is set.");

    // Unlike EMaterialProperty, these enums are not flags: a material holds exactly one value of
    // each, not a combination.
    nb::enum_<EMaterialFeatures>(m, "EMaterialFeatures", "Optional shading feature set enabled on a material.")
        .value("Standard", EMaterialFeatures::Standard, "Standard PBR shading.")
        .value("Anisotropy", EMaterialFeatures::Anisotropy, "Standard PBR with anisotropic specular highlights.");

    nb::enum_<EMaterialOpacity>(m, "EMaterialOpacity", "Opacity mode used by a material.")
        .value("Opaque", EMaterialOpacity::Opaque, "Fully opaque surface.")
        .value("Transparent", EMaterialOpacity::Transparent, "Alpha-blended transparent surface.");

    nb::enum_<EMaterialClipping>(m, "EMaterialClipping", "Alpha clipping mode used by a material.")
        .value("Off", EMaterialClipping::Off, "No alpha clipping.")
        .value("On", EMaterialClipping::On, "Alpha test against 'cutOff'.");

    nb::enum_<EMaterialSidedness>(m, "EMaterialSidedness", "Face culling mode used by a material.")
        .value("Single", EMaterialSidedness::Single, "Render front faces only (back-face culling).")
        .value("Double", EMaterialSidedness::Double, "Render both front and back faces.");

    nb::enum_<ENormalMode>(m, "ENormalMode", "How shading normals on back faces are derived from the front-face normal.")
        .value("Flip", ENormalMode::Flip, "Flip the normal on back faces.")
        .value("Mirror", ENormalMode::Mirror, "Mirror the normal across the geometric normal on back faces.")
        .value("Off", ENormalMode::Off, "Do not modify the normal on back faces.");

    // The default value of every field, and of the properties word, comes from MaterialAsset's own
    // default constructor, which is bound next.
    nb::class_<MaterialAsset> cls(m, "MaterialAsset",
                                  "A physically-based material description. When used as 'InstanceAsset.matOverride', only "
                                  "the fields whose 'EMaterialProperty' bit is set are applied.");
    cls.def(nb::init<>(), "Construct a default-initialized material asset.");
    // ORs the flag's bits into properties and keeps every other bit. With properties holding
    // Opacity, set_properties(Clipping) gives Opacity|Clipping. Setting a bit that is already set
    // changes nothing.
    cls.def("set_properties", [](MaterialAsset& self, EMaterialProperty flag) { self.properties |= uint32_t(flag); },
            "flag"_a, "Enable the given EMaterialProperty flag in 'properties'.");
    // ANDs properties with the complement of the flag, so only that flag's bits drop. From
    // Opacity|Clipping, clear_properties(Opacity) leaves Clipping. Clearing a bit that is not set
    // leaves the word unchanged.
    cls.def("clear_properties", [](MaterialAsset& self, EMaterialProperty flag) { self.properties &= ~uint32_t(flag); },
            "flag"_a, "Disable the given EMaterialProperty flag in 'properties'.");
    // The test is left to MaterialAsset::has instead of being done on the bits here, so how a
    // combined flag answers is decided there.
    cls.def("has_properties", [](const MaterialAsset& self, EMaterialProperty flag) { return self.has(flag); }, "flag"_a,
            "Return True if the given EMaterialProperty flag is set in 'properties'.");

    // Writing one of these fields changes only its value. For an override to apply it, the caller
    // also needs the matching set_properties call, for example opacity together with
    // EMaterialProperty.Opacity.
    cls.def_rw("opacity", &MaterialAsset::opacity, "Opacity mode (opaque or transparent).");
    cls.def_rw("clipping", &MaterialAsset::clipping, "Alpha clipping mode.");
    cls.def_rw("sidedness", &MaterialAsset::sidedness, "Face culling mode.");
    cls.def_rw("normalMode", &MaterialAsset::normalMode, "Back-face normal handling mode.");
    cls.def_rw("features", &MaterialAsset::features, "Optional shading feature set (e.g. anisotropy).");
    cls.def_rw("albedoColor", &MaterialAsset::albedoColor, "Linear RGBA base color factor.");
    cls.def_rw("emission", &MaterialAsset::emission, "Linear RGB emissive radiance factor.");
    // The ranges quoted in these docstrings are not checked by the binding: any float assigned is
    // stored as given.
    cls.def_rw("perceptualRoughness", &MaterialAsset::perceptualRoughness, "Perceptual roughness in [0, 1].");
    cls.def_rw("metalness", &MaterialAsset::metalness, "Metalness in [0, 1].");
    cls.def_rw("cutOff", &MaterialAsset::cutOff, "Alpha cutoff threshold used when clipping is enabled.");
    cls.def_rw("anisotropy", &MaterialAsset::anisotropy, "Anisotropy factor in [-1, 1] when the Anisotropy feature is enabled.");
    cls.def_rw("uvScale", &MaterialAsset::uvScale, "Per-channel UV scale applied to textures.");
    // The four texture paths and the sampler go through def_text instead of def_rw, the same
    // helper SceneAsset uses for rootFolder.
    def_text(cls, "albedoTexture", &MaterialAsset::albedoTexture,
             "Path to the albedo (base color) texture.");
    def_text(cls, "armTexture", &MaterialAsset::armTexture,
             "Path to the packed AO/roughness/metalness texture.");
    def_text(cls, "normalTexture", &MaterialAsset::normalTexture,
             "Path to the tangent-space normal texture.");
    def_text(cls, "emissionTexture", &MaterialAsset::emissionTexture,
             "Path to the emission texture.");
    // The sampler string is stored as given. Nothing in this binding checks it against the
    // '<filter>_<mode>' format described.
    def_text(cls, "sampler", &MaterialAsset::sampler,
             "String describing the sampler state. The string is using this format: '<filter>_<mode>', where <filter> is one "
             "of ['linear', 'point'/'nearest', 'aniso4', 'aniso8', 'aniso16'] and <mode> is one of ['clamp', "
             "'wrap'/'repeat', 'mirror', 'mirror-once', 'border']. For example, 'linear_wrap' or 'aniso16_mirror'. The "
             "special value 'default_sampler' can be used to request the default sampler state (linear_wrap).");
}

}  // namespace vorn::sdk
