#pragma once
// Asset kind 4, "mesh": the file the asset's name points at, read by the
// importer of its format (OBJ, STL, glTF/GLB, USD) and finished into a
// MeshAsset in five steps:
//   "read_mesh"                parse the file into the payload
//   "load_mesh"                turn it into a MeshAsset
//   "smooth_mesh"              weld and smooth the normals, when asked
//   "evaluate_mesh_tangents"   tangents
//   "repack_mesh_as_meshlets"  meshlet blocks
// A failing step leaves nothing of its own in the record: whatever the steps
// before it built is freed and the data emptied.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// Load flags of mesh assets, in the record's flags and the kind's flags.
enum EMeshLoadFlags : uint32_t {
    kMeshSmooth = 1,       // weld and smooth the normals
    kMeshConvertAxis = 2,  // the source is Z-up (OBJ and STL only)
    kMeshForceAxis = 4,    // Z-up forced, also for glTF and USD (kind flags only)
};

// Registers the five steps for kind 4 in order and the unload callback on the
// AssetDB singleton. Sets no kind flags.
void register_mesh_kind();

EAssetResult read_mesh(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
EAssetResult load_mesh(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Smooths when the smooth bit is set in the record's flags or, as the scene
// loader sets it for a sub-scene's meshes, in the kind's flags.
EAssetResult smooth_mesh(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
EAssetResult evaluate_mesh_tangents(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
EAssetResult repack_mesh_as_meshlets(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);

// Frees the MeshAsset of a Ready or Complete record and empties the data;
// records at Loading or below are left alone. Always Success. The materials
// the mesh names go with its scope, not here.
EAssetResult unload_mesh(const char* uri, AssetRecord* record);

}  // namespace vorn
