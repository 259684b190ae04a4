#pragma once
// OBJ/MTL import for the mesh and material kinds: a read step that parses the
// file, a load step that turns it into a MeshAsset, and the converter of
// "mtl:" materials.

#include "core/asset_data.h"
#include "scene/material_asset.h"

namespace vorn {

// Parses the file into out; false, with out untouched and the reason logged,
// when it cannot.
bool parse_obj_file(const char* path, const char* directory, AssetData* out);

// Replaces the parsed file in the payload by a MeshAsset, Z-up sources mapped
// (x, y, z) -> (y, z, x), others (x, y, z) -> (-z, y, x). Frees the parsed
// file whatever the result; on false the payload is empty.
bool convert_obj_mesh(const char* directory, bool zUpSource, AssetData* payload);

// Fills out from the tinyobj material in source (read only); basePath is the
// directory its textures are relative to. False, with out at its defaults,
// when the source is not such a material.
bool convert_mtl_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath);

}  // namespace vorn
