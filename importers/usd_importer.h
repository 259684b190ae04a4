#pragma once
// USD import for the mesh and material kinds: a read step that reads the
// stage, a load step that turns its render meshes into one MeshAsset, and the
// converter of "usd:" materials. OpenUSD is reached through its Python
// bindings, in a process of its own started from the interpreter the
// renderer runs in (usd_reader_process.h); without an interpreter or without
// the bindings, every stage fails to open after check_usd_plugins has said so.

#include "core/allocator.h"
#include "core/asset_data.h"
#include "scene/material_asset.h"

namespace vorn {

// The read step's payload: what the reading process handed over (the
// stage's render meshes and materials, usd_reader_stream.h) in one block,
// and the allocator the record and the block came from.
struct UsdFileData {
    Allocator* allocator;
    void* records;
    uint64_t size;
};

// Whether the plugins "ar", "sdf", "usd", "usdGeom" and "usdShade" are found;
// each missing one is logged. Decided on the first call; later calls return
// the same answer silently.
bool check_usd_plugins();

// Reads the stage into out, its composed prims taken from the load's budget;
// false, with out untouched and the path logged, when it cannot.
bool open_usd_stage(const char* path, const char* directory, AssetData* out);

// Replaces the read stage in the payload by a MeshAsset; the stage's up axis
// decides the mapping unless forcedZUp. Frees the read stage whatever the
// result; on false the payload is empty.
bool convert_usd_mesh(const char* directory, bool forcedZUp, AssetData* payload);

// Fills out from the shading material handle in source (read only), one of
// the materials of the stage convert_usd_mesh is converting on this thread.
// False, with out at its defaults, when the source is not such a handle.
bool convert_usd_material(MaterialAsset* out, const AssetData* source, const char* uri, const char* basePath);

}  // namespace vorn
