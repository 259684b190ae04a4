#pragma once
// Reading USD shading networks for material conversion: the inputs of a
// surface shader, what drives them, and the textures they name. Call with
// the interpreter lock held.

#include "assets/asset_types.h"
#include "importers/usd_api.h"

namespace vorn {

// The names the material converter looks for, in one table: shader ids, the
// inputs of UsdPreviewSurface and UsdUVTexture, the "mdl" render context and
// the inputs of OmniPBR. "st" is also the primvar the mesh import reads uvs
// from.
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
// UsdUVTexture shader whose output is connected.
struct UsdInputSource {
    usd::PyRef value;    // the attribute holding the value
    usd::PyRef texture;  // the texture shader
};

// False when the input does not exist or nothing produces its value; also
// false, with a warning, when another kind of shading node drives it.
bool check_usd_texture_input(const usd::UsdApi& api, PyObject* shader, const char* name, UsdInputSource& source);

// The input's own value (connections not followed); empty when the input or
// its value is missing.
usd::PyRef get_usd_input_value(PyObject* shader, const char* name);

// Textures: 0 when there is none or it cannot be loaded (with a warning).
AssetRef load_usd_uv_texture(const usd::UsdApi& api, PyObject* textureShader, const char* basePath, bool sRGB);
AssetRef load_usd_asset_texture(const usd::UsdApi& api, PyObject* shader, const char* name, const char* basePath,
                                bool sRGB);
AssetRef load_usd_texture(const usd::UsdApi& api, PyObject* assetPath, const char* basePath, bool sRGB, PyObject* prim);
AssetRef load_usd_packaged_texture(const usd::UsdApi& api, const char* resolvedPath, const char* basePath, bool sRGB);

}  // namespace vorn
