#pragma once
// Asset kind 12, "sparse_grid": a light-field file turned into the compacted
// LightFieldOctree the renderer uploads. While loading, the record's data
// points at the SparseGrid, then at the octree; its size is 8 either way.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

// Registers the steps "load_sparse_grid", "convert_sparse_grid_to_octree"
// and "repack_octree" and the unload callback for kind 12 on the AssetDB
// singleton.
void register_sparse_grid_kind();

// Reads the file into a SparseGrid. Invalid Data, with an ERROR under
// "Voxel Light Field" and nothing left in the record, for a file shorter
// than its counts or whose counts, levels or degree do not fit together.
EAssetResult load_sparse_grid(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Builds the octree of quantised voxels and releases the grid. Invalid Data
// as above for a corner the file has no value for.
EAssetResult convert_sparse_grid_to_octree(const char* uri, AssetRecord* record, uint32_t kindFlags,
                                           uint32_t globalFlags);
// Keeps only the children that exist, each sibling group contiguous.
EAssetResult repack_octree(const char* uri, AssetRecord* record, uint32_t kindFlags, uint32_t globalFlags);
// Frees the octree of a loaded record; always Success.
EAssetResult unload_sparse_grid(const char* uri, AssetRecord* record);

}  // namespace vorn
