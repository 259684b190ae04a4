#pragma once
// USD import for the mesh and material kinds: a read step that reads the
// stage, a load step that turns its render meshes into one MeshAsset, and the
// converter of "usd:" materials. OpenUSD is reached through its Python
// bindings, in a process of its own started from the interpreter the
// renderer runs in (usd_reader_process.h); without an interpreter or without
// the bindings, every stage fails to open after check_usd_plugins has said so.
// A file read once in a load is read once however many names it has there.

#include "core/allocator.h"
#include "core/asset_data.h"
#include "scene/material_asset.h"

namespace vorn {

// What a reading process handed over for one file (the stage's render
// meshes and materials, usd_reader_stream.h), shared by every name a load
// gives the file.
struct UsdReadBlock;

// The read step's payload: a reference to the block, and the allocator the
// record came from.
struct UsdFileData {
    Allocator* allocator;
    UsdReadBlock* block;
};

// Whether the plugins "ar", "sdf", "usd", "usdGeom" and "usdShade" are found;
// each missing one is logged. Decided on the first call whose reading server
// starts (the server imports OpenUSD; this process never does); later calls
// return the same answer silently. check_usd_plugins_for names the file a
// failed start is reported for.
bool check_usd_plugins();
bool check_usd_plugins_for(const char* path);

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
