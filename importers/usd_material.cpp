// "usd:" materials: a UsdShadeMaterial's surface, UsdPreviewSurface or the
// OmniPBR MDL material, turned into a MaterialAsset with its textures.

#include <cstring>

#include "assets/asset_db.h"
#include "assets/asset_requests.h"
#include "core/log.h"
#include "importers/usd_importer.h"
#include "importers/usd_shading.h"

namespace vorn {

namespace {

using usd::PyRef;

constexpr const char* kTag = "USD Importer";

void write_usd_base_values(MaterialAsset* out) {
    *out = MaterialAsset{};
    out->perceptualRoughness = 0.5f;
    AssetDB* db = AssetDB::get_instance();
    out->sampler = db != nullptr ? db->create("default_sampler", EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true) : 0;
}

bool read_float(PyObject* value, float& out) {
    double d;
    if (value == nullptr || PyBool_Check(value) || !usd::as_double(value, d)) return false;
    out = float(d);
    return true;
}

bool read_floats(PyObject* value, float* out, Py_ssize_t count) {
    if (value == nullptr || !PySequence_Check(value) || PySequence_Size(value) != count) {
        usd::clear_error();
        return false;
    }
    float read[4];
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(usd::checked(PySequence_GetItem(value, i)));
        if (!read_float(item.get(), read[i])) return false;
    }
    std::memcpy(out, read, sizeof(float) * count);
    return true;
}

bool read_bool(PyObject* value) { return value != nullptr && PyBool_Check(value) && value == Py_True; }

// The value an input's producing attribute holds at the default time.
PyRef source_value(const UsdInputSource& source) { return usd::call_method(source.value.get(), "Get"); }

// The ARM texture of separate occlusion, roughness and metalness maps, or
// the one map when roughness and metalness (and occlusion, if any) share it.
AssetRef arm_of(AssetRef occlusion, AssetRef roughness, AssetRef metalness) {
    if (roughness != 0 && roughness == metalness && (occlusion == 0 || occlusion == roughness)) return roughness;
    if (occlusion == 0 && roughness == 0 && metalness == 0) return 0;
    // Without a metalness map the packed channel is full, so the factor
    // applies unchanged.
    return create_arm_texture(occlusion, roughness, metalness, metalness == 0);
}

void convert_usd_preview_surface(const usd::UsdApi& api, MaterialAsset* out, PyObject* shader, const char* basePath) {
    const UsdImporterTokens& tokens = usd_importer_tokens();
    UsdInputSource source;
    auto input = [&](const char* name) {
        source = UsdInputSource{};
        return check_usd_texture_input(api, shader, name, source);
    };
    auto texture = [&](bool sRGB) { return load_usd_uv_texture(api, source.texture.get(), basePath, sRGB); };

    if (input(tokens.diffuseColor)) {
        if (source.texture) out->albedoTexture = texture(true);
        else read_floats(source_value(source).get(), &out->albedoColor.x, 3);
    }
    float opacity = 1.0f, threshold = 0.0f;
    bool opacityTextured = false;
    if (input(tokens.opacity)) {
        if (source.texture) opacityTextured = true;
        else read_float(source_value(source).get(), opacity);
    }
    if (input(tokens.opacityThreshold) && !source.texture) read_float(source_value(source).get(), threshold);
    out->albedoColor.w = opacity;
    if (threshold > 0.0f) {
        out->cutOff = threshold;
        out->clipping = EMaterialClipping::On;
    } else if (opacityTextured || opacity < 1.0f) {
        out->opacity = EMaterialOpacity::Transparent;
    }

    AssetRef roughness = 0, metalness = 0, occlusion = 0;
    if (input(tokens.roughness)) {
        if (source.texture) {
            roughness = texture(false);
            out->perceptualRoughness = 1.0f;
        } else {
            read_float(source_value(source).get(), out->perceptualRoughness);
        }
    }
    if (input(tokens.metallic)) {
        if (source.texture) {
            metalness = texture(false);
            out->metalness = 1.0f;
        } else {
            read_float(source_value(source).get(), out->metalness);
        }
    }
    if (input(tokens.occlusion) && source.texture) occlusion = texture(false);
    out->armTexture = arm_of(occlusion, roughness, metalness);

    if (input(tokens.normal) && source.texture) out->normalTexture = texture(false);
    if (input(tokens.emissiveColor)) {
        if (source.texture) {
            out->emissionTexture = texture(true);
            if (out->emissionTexture != 0) out->emission = {1.0f, 1.0f, 1.0f};
        } else {
            read_floats(source_value(source).get(), &out->emission.x, 3);
        }
    }
}

void convert_usd_omnipbr(const usd::UsdApi& api, MaterialAsset* out, PyObject* shader, const char* basePath) {
    const UsdImporterTokens& tokens = usd_importer_tokens();
    auto value = [&](const char* name) { return get_usd_input_value(shader, name); };
    auto texture = [&](const char* name, bool sRGB) { return load_usd_asset_texture(api, shader, name, basePath, sRGB); };

    read_floats(value(tokens.diffuse_color_constant).get(), &out->albedoColor.x, 3);
    out->albedoTexture = texture(tokens.diffuse_texture, true);
    read_float(value(tokens.reflection_roughness_constant).get(), out->perceptualRoughness);
    read_float(value(tokens.metallic_constant).get(), out->metalness);
    if (read_bool(value(tokens.enable_ORM_texture).get())) out->armTexture = texture(tokens.ORM_texture, false);
    if (out->armTexture == 0) {
        float roughnessInfluence = 0.0f, metallicInfluence = 0.0f;
        read_float(value(tokens.reflection_roughness_texture_influence).get(), roughnessInfluence);
        read_float(value(tokens.metallic_texture_influence).get(), metallicInfluence);
        const AssetRef roughness = roughnessInfluence > 0.0f ? texture(tokens.reflectionroughness_texture, false) : 0;
        const AssetRef metalness = metallicInfluence > 0.0f ? texture(tokens.metallic_texture, false) : 0;
        const AssetRef occlusion = texture(tokens.ao_texture, false);
        if (roughness != 0) out->perceptualRoughness = 1.0f;
        if (metalness != 0) out->metalness = 1.0f;
        if (occlusion != 0 || roughness != 0 || metalness != 0)
            out->armTexture = create_arm_texture(occlusion, roughness, metalness, metalness == 0);
    }
    out->normalTexture = texture(tokens.normalmap_texture, false);
    if (read_bool(value(tokens.enable_emission).get())) {
        float3 color = {1.0f, 1.0f, 1.0f};
        float intensity = 1.0f;
        read_floats(value(tokens.emissive_color).get(), &color.x, 3);
        read_float(value(tokens.emissive_intensity).get(), intensity);
        out->emission = {color.x * intensity, color.y * intensity, color.z * intensity};
        out->emissionTexture = texture(tokens.emissive_color_texture, true);
    }
    if (read_bool(value(tokens.enable_opacity).get())) {
        float opacity = 1.0f, threshold = 0.0f;
        read_float(value(tokens.opacity_constant).get(), opacity);
        read_float(value(tokens.opacity_threshold).get(), threshold);
        out->albedoColor.w = opacity;
        if (threshold > 0.0f) {
            out->cutOff = threshold;
            out->clipping = EMaterialClipping::On;
        } else if (opacity < 1.0f) {
            out->opacity = EMaterialOpacity::Transparent;
        }
    }
    read_floats(value(tokens.texture_scale).get(), &out->uvScale.x, 2);
}

// The surface shader of one render context, when it is a valid shader.
PyRef surface_shader(PyObject* material, const char* renderContext) {
    PyRef result = usd::call_method(material, "ComputeSurfaceSource", renderContext);
    if (!result || !PyTuple_Check(result.get()) || PyTuple_Size(result.get()) < 1) return PyRef();
    PyRef shader = PyRef::borrow(PyTuple_GetItem(result.get(), 0));
    return usd::truth(shader.get()) ? std::move(shader) : PyRef();
}

// The material a "usd:" asset was handed, or null for anything else.
PyObject* material_of(const usd::UsdApi* api, const AssetData* source) {
    if (api == nullptr || source == nullptr || source->mBuff.data == nullptr || source->mBuff.size != sizeof(PyObject*))
        return nullptr;
    PyObject* material;
    std::memcpy(&material, source->mBuff.data, sizeof(material));
    if (material == nullptr || PyObject_IsInstance(material, api->materialClass) != 1) {
        usd::clear_error();
        return nullptr;
    }
    return material;
}

}  // namespace

bool convert_usd_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath) {
    // Without the library no handle can have been made; the check stays quiet
    // once it has been logged.
    if (source == nullptr || source->mBuff.data == nullptr || !Py_IsInitialized() || !check_usd_plugins()) {
        *out = MaterialAsset{};
        VORN_LOG_WARNING(kTag, "Material %s has no valid material handle.", uri);
        return false;
    }
    usd::PythonLock lock;
    const usd::UsdApi* api = usd::usd_api();
    PyObject* material = material_of(api, source);
    if (material == nullptr) {
        *out = MaterialAsset{};
        VORN_LOG_WARNING(kTag, "Material %s has no valid material handle.", uri);
        return false;
    }
    write_usd_base_values(out);
    const UsdImporterTokens& tokens = usd_importer_tokens();

    PyRef universal = surface_shader(material, "");
    PyRef universalId = universal ? usd::call_method(universal.get(), "GetShaderId") : PyRef();
    if (usd::text_equals(universalId.get(), tokens.UsdPreviewSurface)) {
        convert_usd_preview_surface(*api, out, universal.get(), basePath);
        return true;
    }
    PyRef mdl = surface_shader(material, tokens.mdl);
    PyRef mdlName = mdl ? usd::call_method(mdl.get(), "GetSourceAssetSubIdentifier", tokens.mdl) : PyRef();
    const char* mdlText = usd::text_of(mdlName.get());
    if (mdlText != nullptr && std::strncmp(mdlText, "OmniPBR", 7) == 0) {
        convert_usd_omnipbr(*api, out, mdl.get(), basePath);
        return true;
    }

    PyRef path = usd::call_method(material, "GetPath");
    PyRef pathText = usd::str_of(path.get());
    const char* materialPath = usd::text_of(pathText.get());
    if (materialPath == nullptr) materialPath = "?";
    if (!universal && !mdl) {
        VORN_LOG_WARNING(kTag, "Material %s has no surface shader, using default values.", materialPath);
    } else {
        const char* universalText = usd::text_of(universalId.get());
        const char* shaderName = universal ? (universalText != nullptr ? universalText : "") : (mdlText != nullptr ? mdlText : "");
        VORN_LOG_WARNING(kTag,
                         "Material %s uses the %s surface shader, only UsdPreviewSurface and OmniPBR are supported, "
                         "using default values.",
                         materialPath, shaderName);
    }
    return true;
}

}  // namespace vorn
