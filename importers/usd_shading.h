#pragma once
// Reading USD shading networks for material conversion, from the records of
// a read (usd_reader_stream.h): the inputs of a surface shader, what drives
// them, and the textures they name.

#include "assets/asset_types.h"
#include "importers/usd_reader_stream.h"

namespace vorn {

// The names the material converter looks for, in one table: shader ids, the
// inputs of UsdPreviewSurface and UsdUVTexture, the "mdl" render context and
// the inputs of OmniPBR. "st" is also the primvar the mesh import reads uvs
// from. The reader script (usd_reader.py) reads the same inputs.
struct UsdImporterTokens {
    const char *UsdPreviewSurface, *UsdUVTexture, *diffuseColor, *emissiveColor, *roughness, *metallic, *occlusion,
        *normal, *opacity, *opacityThreshold, *file, *st, *mdl, *diffuse_color_constant, *diffuse_texture,
        *reflection_roughness_constant, *reflectionroughness_texture, *reflection_roughness_texture_influence,
        *metallic_constant, *metallic_texture, *metallic_texture_influence, *enable_ORM_texture, *ORM_texture,
        *ao_texture, *normalmap_texture, *enable_emission, *emissive_color, *emissive_color_texture,
        *emissive_intensity, *enable_opacity, *opacity_constant, *opacity_threshold, *texture_scale;
};
const UsdImporterTokens& usd_importer_tokens();

// What drives a shader input: a value held by an attribute, or the
// UsdUVTexture shader whose output is connected (its file asset path).
struct UsdInputSource {
    const usd::UsdStreamValue* value = nullptr;
    const usd::UsdStreamInput* texture = nullptr;
};

// False when the input does not exist or nothing produces its value; also
// false, with a warning, when another kind of shading node drives it.
bool check_usd_texture_input(const usd::UsdStreamMaterial& material, const char* name, UsdInputSource& source);

// The input's own value (connections not followed); null when the input or
// its value is missing.
const usd::UsdStreamValue* get_usd_input_value(const usd::UsdStreamMaterial& material, const char* name);

// Textures: 0 when there is none or it cannot be loaded (with a warning).
// A file is read only from below basePath, the directory of the USD file.
AssetRef load_usd_uv_texture(const usd::UsdStreamInput& texture, const char* basePath, bool sRGB);
AssetRef load_usd_asset_texture(const usd::UsdStreamMaterial& material, const char* name, const char* basePath,
                                bool sRGB);
AssetRef load_usd_texture(const usd::UsdStreamValue& assetPath, const char* basePath, bool sRGB, const char* prim);
AssetRef load_usd_packaged_texture(const usd::UsdStreamValue& assetPath, const char* basePath, bool sRGB);

}  // namespace vorn
