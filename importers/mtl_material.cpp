// The "mtl:" material importer: a tinyobj material into a MaterialAsset.

#include <cmath>
#include <cstring>

#include <tiny_obj_loader.h>

#include "assets/asset_db.h"
#include "assets/asset_requests.h"
#include "importers/obj_importer.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ASSETDB";
constexpr float kUvScaleTolerance = 1.1920929e-7f;  // 2^-23

// Texture names stay below the model's directory, as its libraries do: a
// rooted name, "../" or a link that leads elsewhere is not read.
AssetRef texture(const std::string& name, const char* directory, bool srgb) {
    return load_texture_inside(name.c_str(), directory, srgb);
}

// Whether a texture option's scale differs from the material's uv scale.
bool scale_differs(const tinyobj::texture_option_t& option, float2 uvScale) {
    return std::fabs(option.scale[0] - uvScale.x) > kUvScaleTolerance ||
           std::fabs(option.scale[1] - uvScale.y) > kUvScaleTolerance;
}

}  // namespace

void resolve_mtl_arm_texture(const tinyobj::material_t& material, const char* directory, MaterialAsset& out) {
    const AssetRef metalness = texture(material.metallic_texname, directory, false);
    out.armTexture = metalness;
    // One file named for all three already holds the packed channels.
    if (material.ambient_texname == material.roughness_texname && material.roughness_texname == material.metallic_texname)
        return;
    const AssetRef occlusion = texture(material.ambient_texname, directory, false);
    AssetRef roughness = texture(material.roughness_texname, directory, false);
    if (roughness == 0) roughness = texture(material.specular_highlight_texname, directory, false);
    const AssetRef packed = create_arm_texture(occlusion, roughness, metalness, material.metallic >= 0.0f);
    if (packed != 0) out.armTexture = packed;
}

bool convert_mtl_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath) {
    *out = MaterialAsset{};
    if (source == nullptr || source->mBuff.data == nullptr || source->mBuff.size != sizeof(tinyobj::material_t)) {
        VORN_LOG_WARNING(kTag, "MTL material %s has no valid material handle.", uri);
        return false;
    }
    const auto& material = *reinterpret_cast<const tinyobj::material_t*>(source->mBuff.data);
    const float opacity = material.dissolve;
    out->albedoColor = {material.diffuse[0], material.diffuse[1], material.diffuse[2], opacity};
    out->emission = {material.emission[0], material.emission[1], material.emission[2]};
    // The reader leaves -1 where the file names no Pr or Pm.
    out->perceptualRoughness = material.roughness < 0.0f ? 1.0f : material.roughness;
    out->metalness = material.metallic >= 0.0f ? material.metallic : !material.metallic_texname.empty() ? 1.0f : 0.0f;
    out->uvScale = {material.diffuse_texopt.scale[0], material.diffuse_texopt.scale[1]};

    out->albedoTexture = texture(material.diffuse_texname, basePath, true);
    out->normalTexture = texture(material.normal_texname, basePath, false);
    if (out->normalTexture == 0) out->normalTexture = texture(material.bump_texname, basePath, false);
    resolve_mtl_arm_texture(material, basePath, *out);

    if (AssetDB* db = AssetDB::get_instance())
        out->sampler = db->create("default_sampler", EAssetKind::Sampler, kNoAssetVersion, AssetData{}, 0, true);
    if (opacity < 1.0f) out->opacity = EMaterialOpacity::Transparent;
    if (opacity >= 1.0f && !material.alpha_texname.empty()) out->clipping = EMaterialClipping::On;

    // Only the albedo texture's scale is kept; say so when another texture
    // asks for a different one.
    const tinyobj::texture_option_t* options[] = {&material.normal_texopt, &material.bump_texopt,
                                                  &material.ambient_texopt, &material.metallic_texopt,
                                                  &material.roughness_texopt};
    for (const tinyobj::texture_option_t* option : options) {
        if (option->type != tinyobj::TEXTURE_TYPE_NONE && scale_differs(*option, out->uvScale)) {
            VORN_LOG_WARNING(kTag,
                             "Material '%s' has inconsistent UV scale values across its textures. Using albedo "
                             "texture scale.",
                             uri);
            break;
        }
    }
    return true;
}

}  // namespace vorn
