#pragma once
// glTF/GLB import for the mesh and material kinds: a read step that loads the
// file, a load step that turns its scenes into one MeshAsset, and the
// converter of "gltf:" materials.

#include "core/asset_data.h"
#include "scene/material_asset.h"

namespace vorn {

// Loads the file (binary when its lower-cased extension is ".glb") into out.
// Images a binary file holds become in-memory textures named
// "<path>_embed_image_<index>[_<name>].<extension>". False, with out
// untouched, everything registered released and the reason logged, when it
// cannot.
bool parse_gltf_file(const char* path, const char* directory, AssetData* out);

// Replaces the loaded file in the payload by a MeshAsset: every mesh instance
// of every scene with its node's transform baked in, vertices shared only
// within one primitive of one instance, one submesh and one material per glTF
// material. The file's Y-up axes map (x, y, z) -> (-z, y, x) unless forcedZUp
// maps them (x, y, z) -> (y, z, x). Primitives that cannot be read safely are
// left out with a WARNING. Frees the loaded file whatever the result; false,
// with the payload empty, only when memory is refused.
bool convert_gltf_mesh(const char* directory, bool forcedZUp, AssetData* payload);

// Fills out from the GltfMaterialSource in source (read only). False, with
// out at its defaults, when the source is not such a material.
bool convert_gltf_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath);

}  // namespace vorn
