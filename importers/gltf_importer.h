#pragma once
// glTF/GLB import for the mesh and material kinds: a read step that loads the
// file, a load step that turns its scenes into one MeshAsset, and the
// converter of "gltf:" materials.

#include "core/asset_data.h"
#include "scene/material_asset.h"

namespace vorn {

// Loads the file (binary when the path contains ".glb") into out; false, with
// out untouched and the reason logged, when it cannot.
bool parse_gltf_file(const char* path, const char* directory, AssetData* out);

// Replaces the loaded file in the payload by a MeshAsset; the file's own axes
// decide the mapping unless forcedZUp. Frees the loaded file whatever the
// result; on false the payload is empty.
bool convert_gltf_mesh(const char* directory, bool forcedZUp, AssetData* payload);

// Fills out from the material source in source (read only). False, with out
// at its defaults, when the source is not such a material.
bool convert_gltf_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath);

}  // namespace vorn
