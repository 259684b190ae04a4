#pragma once
// USD import for the mesh and material kinds: a read step that opens the
// stage, a load step that turns its render meshes into one MeshAsset, and the
// converter of "usd:" materials. OpenUSD is reached through its Python
// bindings in the interpreter the renderer runs in; without an interpreter or
// without them, every stage fails to open after check_usd_plugins has said so.

#include "core/allocator.h"
#include "core/asset_data.h"
#include "scene/material_asset.h"

namespace vorn {

// The read step's payload: the opened stage, one strong reference (a
// PyObject*), and the allocator the record came from.
struct UsdFileData {
    Allocator* allocator;
    void* stage;
};

// Whether the plugins "ar", "sdf", "usd", "usdGeom" and "usdShade" are found;
// each missing one is logged. Decided on the first call; later calls return
// the same answer silently.
bool check_usd_plugins();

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
