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

using usd::EUsdValue;
using usd::UsdStreamMaterial;
using usd::UsdStreamValue;

constexpr const char* kTag = "USD Importer";

// Every conversion starts from these defaults: a perceptual roughness of 0.5 and the shared
// default sampler, which is 0 when there is no asset database.
void write_usd_base_values(MaterialAsset* out) {
    *out = MaterialAsset{};
    out->perceptualRoughness = 0.5f;
    AssetDB* db = AssetDB::get_instance();
    out->sampler = db != nullptr ? db->create("default_sampler", EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true) : 0;
}

// A number (not a bool) as a float.
bool read_float(const UsdStreamValue* value, float& out) {
    // Only a Number kind is read; its first number is narrowed to float.
    if (value == nullptr || value->kind != EUsdValue::Number) return false;
    out = float(value->numbers[0]);
    return true;
}

// count numbers (a vector of exactly that many) as floats.
bool read_floats(const UsdStreamValue* value, float* out, uint32_t count) {
    // The vector must hold exactly count numbers: a four-component value asked for as a
    // three-component colour is left unread and out stays untouched.
    if (value == nullptr || value->kind != EUsdValue::Vector || value->count != count) return false;
    for (uint32_t i = 0; i < count; ++i) out[i] = float(value->numbers[i]);
    return true;
}

bool read_bool(const UsdStreamValue* value) { return value != nullptr && value->kind == EUsdValue::Bool && value->count == 1; }

// The ARM texture of separate occlusion, roughness and metalness maps, or
// the one map when roughness and metalness (and occlusion, if any) share it.
AssetRef arm_of(AssetRef occlusion, AssetRef roughness, AssetRef metalness) {
    // One texture that already packs roughness and metalness (and occlusion, when there is one) is
    // reused as it is; for example, roughness and metalness both T with no occlusion gives T.
    if (roughness != 0 && roughness == metalness && (occlusion == 0 || occlusion == roughness)) return roughness;
    // With no map at all, the material has no ARM texture.
    if (occlusion == 0 && roughness == 0 && metalness == 0) return 0;
    // Without a metalness map the packed channel is full, so the factor
    // applies unchanged.
    return create_arm_texture(occlusion, roughness, metalness, metalness == 0);
}

void convert_usd_preview_surface(MaterialAsset* out, const UsdStreamMaterial& shader, const char* basePath) {
    const UsdImporterTokens& tokens = usd_importer_tokens();
    // source is shared by both lambdas: input clears it before each lookup, and texture loads from
    // whatever the last input found, so each texture call must follow its own input call.
    UsdInputSource source;
    auto input = [&](const char* name) {
        source = UsdInputSource{};
        return check_usd_texture_input(shader, name, source);
    };
    auto texture = [&](bool sRGB) { return load_usd_uv_texture(*source.texture, basePath, sRGB); };

    if (input(tokens.diffuseColor)) {
        if (source.texture) out->albedoTexture = texture(true);
        else read_floats(source.value, &out->albedoColor.x, 3);
    }
    float opacity = 1.0f, threshold = 0.0f;
    bool opacityTextured = false;
    if (input(tokens.opacity)) {
        if (source.texture) opacityTextured = true;
        else read_float(source.value, opacity);
    }
    if (input(tokens.opacityThreshold) && !source.texture) read_float(source.value, threshold);
    out->albedoColor.w = opacity;
    // A positive threshold wins over transparency: opacity 0.5 with threshold 0.3 gives a cutout
    // at 0.3, not a transparent material; without a threshold, a textured opacity or one below 1
    // makes the material transparent.
    if (threshold > 0.0f) {
        out->cutOff = threshold;
        out->clipping = EMaterialClipping::On;
    } else if (opacityTextured || opacity < 1.0f) {
        out->opacity = EMaterialOpacity::Transparent;
    }

    AssetRef roughness = 0, metalness = 0, occlusion = 0;
    // A roughness or metalness map sets its factor to 1, so the map's values are used as they
    // stand; a constant sets the factor instead.
    if (input(tokens.roughness)) {
        if (source.texture) {
            roughness = texture(false);
            out->perceptualRoughness = 1.0f;
        } else {
            read_float(source.value, out->perceptualRoughness);
        }
    }
    if (input(tokens.metallic)) {
        if (source.texture) {
            metalness = texture(false);
            out->metalness = 1.0f;
        } else {
            read_float(source.value, out->metalness);
        }
    }
    // Occlusion and normal are taken only from textures; constant values for them are ignored.
    if (input(tokens.occlusion) && source.texture) occlusion = texture(false);
    out->armTexture = arm_of(occlusion, roughness, metalness);

    if (input(tokens.normal) && source.texture) out->normalTexture = texture(false);
    if (input(tokens.emissiveColor)) {
        if (source.texture) {
            out->emissionTexture = texture(true);
            // The emission factor becomes white only when the texture loaded, so a failed load
            // leaves emission at its default.
            if (out->emissionTexture != 0) out->emission = {1.0f, 1.0f, 1.0f};
        } else {
            read_floats(source.value, &out->emission.x, 3);
        }
    }
}

void convert_usd_omnipbr(MaterialAsset* out, const UsdStreamMaterial& shader, const char* basePath) {
    const UsdImporterTokens& tokens = usd_importer_tokens();
    // Every OmniPBR input is read by name; an input that is absent or of the wrong kind leaves the
    // default in place.
    auto value = [&](const char* name) { return get_usd_input_value(shader, name); };
    auto texture = [&](const char* name, bool sRGB) { return load_usd_asset_texture(shader, name, basePath, sRGB); };

    read_floats(value(tokens.diffuse_color_constant), &out->albedoColor.x, 3);
    out->albedoTexture = texture(tokens.diffuse_texture, true);
    read_float(value(tokens.reflection_roughness_constant), out->perceptualRoughness);
    read_float(value(tokens.metallic_constant), out->metalness);
    // An enabled ORM texture becomes the ARM texture directly; separate maps are packed only when
    // it is off or fails to load.
    if (read_bool(value(tokens.enable_ORM_texture))) out->armTexture = texture(tokens.ORM_texture, false);
    if (out->armTexture == 0) {
        float roughnessInfluence = 0.0f, metallicInfluence = 0.0f;
        read_float(value(tokens.reflection_roughness_texture_influence), roughnessInfluence);
        read_float(value(tokens.metallic_texture_influence), metallicInfluence);
        // A separate roughness or metallic map is loaded only when its influence is above 0, so a
        // map authored with influence 0 is ignored; occlusion has no such gate.
        const AssetRef roughness = roughnessInfluence > 0.0f ? texture(tokens.reflectionroughness_texture, false) : 0;
        const AssetRef metalness = metallicInfluence > 0.0f ? texture(tokens.metallic_texture, false) : 0;
        const AssetRef occlusion = texture(tokens.ao_texture, false);
        if (roughness != 0) out->perceptualRoughness = 1.0f;
        if (metalness != 0) out->metalness = 1.0f;
        if (occlusion != 0 || roughness != 0 || metalness != 0)
            out->armTexture = create_arm_texture(occlusion, roughness, metalness, metalness == 0);
    }
    out->normalTexture = texture(tokens.normalmap_texture, false);
    if (read_bool(value(tokens.enable_emission))) {
        float3 color = {1.0f, 1.0f, 1.0f};
        float intensity = 1.0f;
        read_floats(value(tokens.emissive_color), &color.x, 3);
        read_float(value(tokens.emissive_intensity), intensity);
        // Emission is the colour scaled by the intensity: colour (1, 0.5, 0) with intensity 2
        // gives (2, 1, 0).
        out->emission = {color.x * intensity, color.y * intensity, color.z * intensity};
        out->emissionTexture = texture(tokens.emissive_color_texture, true);
    }
    if (read_bool(value(tokens.enable_opacity))) {
        float opacity = 1.0f, threshold = 0.0f;
        read_float(value(tokens.opacity_constant), opacity);
        read_float(value(tokens.opacity_threshold), threshold);
        out->albedoColor.w = opacity;
        if (threshold > 0.0f) {
            out->cutOff = threshold;
            out->clipping = EMaterialClipping::On;
        } else if (opacity < 1.0f) {
            out->opacity = EMaterialOpacity::Transparent;
        }
    }
    // Exactly two numbers of texture scale become the UV scale; any other count leaves it at its
    // default.
    read_floats(value(tokens.texture_scale), &out->uvScale.x, 2);
}

// The material a "usd:" asset was handed: one of the materials of the
// stream being converted on this thread, or null for anything else (a
// pointer that is not one of them is never read).
const UsdStreamMaterial* material_of(const AssetData* source) {
    // A handle is accepted only while a stream is being converted on this thread and the data is
    // exactly one pointer's size.
    const usd::UsdStream* stream = usd::active_usd_stream();
    if (stream == nullptr || source == nullptr || source->mBuff.data == nullptr || source->mBuff.size != sizeof(void*))
        return nullptr;
    const void* handle;
    // memcpy reads the pointer whatever the buffer's alignment.
    std::memcpy(&handle, source->mBuff.data, sizeof(handle));
    // The stream checks the handle against its own materials before the cast, so an unrelated
    // pointer is never dereferenced.
    return stream->holds(handle) ? static_cast<const UsdStreamMaterial*>(handle) : nullptr;
}

}  // namespace

bool convert_usd_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath) {
    const UsdStreamMaterial* material = material_of(source);
    // With no handle, out is reset to bare defaults without the default sampler, and the call
    // returns false.
    if (material == nullptr) {
        *out = MaterialAsset{};
        VORN_LOG_WARNING(kTag, "Material %s has no valid material handle.", uri);
        return false;
    }
    // The supported surfaces overwrite these base values with what they author.
    write_usd_base_values(out);
    if (material->surface == usd::EUsdSurface::PreviewSurface) {
        convert_usd_preview_surface(out, *material, basePath);
        return true;
    }
    if (material->surface == usd::EUsdSurface::OmniPbr) {
        convert_usd_omnipbr(out, *material, basePath);
        return true;
    }
    // An empty material path is reported as "?".
    const char* materialPath = material->path[0] != '\0' ? material->path : "?";
    // Any other surface still returns true: the material keeps the base values, and a warning
    // names its shader, preferring the universal shader id over the MDL name.
    if (!material->universalValid && !material->mdlValid) {
        VORN_LOG_WARNING(kTag, "Material %s has no surface shader, using default values.", materialPath);
    } else {
        const char* shaderName = material->universalValid ? material->universalId : material->mdlName;
        VORN_LOG_WARNING(kTag,
                         "Material %s uses the %s surface shader, only UsdPreviewSurface and OmniPBR are supported, "
                         "using default values.",
                         materialPath, shaderName);
    }
    return true;
}

}  // namespace vorn
