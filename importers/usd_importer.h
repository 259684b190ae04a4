#pragma once
// USD import for the mesh and material kinds: a read step that opens the
// stage, a load step that turns its render meshes into one MeshAsset, and the
// converter of "usd:" materials.

#include "core/asset_data.h"
#include "scene/material_asset.h"

namespace vorn {

// Opens the stage into out; false, with out untouched and the path logged,
// when it cannot.
bool open_usd_stage(const char* path, const char* directory, AssetData* out);

// Replaces the stage in the payload by a MeshAsset; the stage's up axis
// decides the mapping unless forcedZUp. Frees the stage whatever the result;
// on false the payload is empty.
bool convert_usd_mesh(const char* directory, bool forcedZUp, AssetData* payload);

// Fills out from the shading material handle in source (read only). False,
// with out at its defaults, when the source is not such a handle.
bool convert_usd_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath);

}  // namespace vorn
