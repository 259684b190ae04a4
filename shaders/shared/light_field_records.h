// The voxel light field as the renderer reads it: a compacted octree of
// 8-byte nodes whose leaves index 104-byte voxel records, each in a storage
// buffer of its own.
#ifndef VORN_SHADERS_SHARED_LIGHT_FIELD_RECORDS_H
#define VORN_SHADERS_SHARED_LIGHT_FIELD_RECORDS_H

#ifndef __cplusplus
#extension GL_EXT_shader_16bit_storage : require
#endif

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

// Children of a node are stored contiguously, only those that exist: the
// child in slot s (x | y << 1 | z << 2 of the coordinate bits at that depth)
// is at first child + the number of mask bits below s.
struct OctreeNode {
    uint link;     // bit 0: leaf; bits 1-31: index of the first child (0: none)
    uint payload;  // inner node: child mask; leaf: index of its VoxelData
};
VORN_GPU_ASSERT_SIZE(OctreeNode, 8);

struct VoxelData {
    // Byte k is corner k quantised over the grid's value range; corner k
    // sits at (x + (k >> 2 & 1), y + (k >> 1 & 1), z + (k & 1)).
    uint64 corners;
    half sh[48];  // 16 SH coefficients, each R, G, B; beyond the degree 0
};
VORN_GPU_ASSERT_SIZE(VoxelData, 104);
VORN_GPU_ASSERT_OFFSET(VoxelData, sh, 8);

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_LIGHT_FIELD_RECORDS_H
