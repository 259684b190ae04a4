#pragma once
// Voxel light fields: a sparse set of cubic voxels at mixed depths of an
// octree over one cube, each with a value at its eight corners (on one
// lattice shared by every level, so neighbours share corner values) and
// spherical-harmonic radiance.
//
// A SparseGrid is the file's form, a LightFieldOctree what the renderer
// uploads: nodes whose leaves index quantised voxel records.
//
// The light-field file is a little-endian blob without magic or version:
//   u32 SH degree, 3 × f32 centre, u32 auxiliary value, f32 extent,
//   Morton codes (u32 n, n × u64), levels (u32 m, m bytes),
//   corner values (u32 k, k × f32), SH coefficients (u32 j, j × 3 × f32)
// with m = n and j = n × (degree + 1)². A voxel at level L (0 to 16) has its
// path from the root in the top L triples of its code's low 48 bits, the
// first step in bits 47-45, each triple x << 2 | y << 1 | z.

#include <cstdint>

#include "core/asset_data.h"
#include "core/math_types.h"
#include "core/vector.h"
#include "shaders/shared/light_field_records.h"

namespace vorn {

using gpu::OctreeNode;
using gpu::VoxelData;

inline constexpr uint32_t kLightFieldMaxLevel = 16;
inline constexpr uint32_t kLightFieldMaxShDegree = 3;
// Bit 0 of OctreeNode::link.
inline constexpr uint32_t kOctreeLeaf = 1;

class SparseGrid : public AllocatorAware {
public:
    explicit SparseGrid(Allocator* allocator)
        : AllocatorAware(allocator), mortonCodes(allocator), levels(allocator), cornerValues(allocator),
          shCoefficients(allocator) {}

    uint32_t shDegree = 0;
    float3 center;
    uint32_t auxValue = 0;  // carried to the renderer, not interpreted here
    float extent = 0.0f;    // edge length of the whole cube
    Vector<uint64_t> mortonCodes;
    Vector<uint8_t> levels;
    // One value per distinct corner point, in ascending (x, y, z) order of
    // the points on the 2^16 + 1 lattice.
    Vector<float> cornerValues;
    Vector<float3> shCoefficients;  // per voxel, (degree + 1)² in SH order
};

class LightFieldOctree : public AllocatorAware {
public:
    explicit LightFieldOctree(Allocator* allocator) : AllocatorAware(allocator), nodes(allocator), voxels(allocator) {}

    Vector<OctreeNode> nodes;  // node 0 is the root
    Vector<VoxelData> voxels;  // one per leaf, in insertion order
    float valueMin = 0.0f;     // the corner values' range, which the bytes of
    float valueMax = 0.0f;     // VoxelData::corners quantise
    float extent = 0.0f;
    uint32_t auxValue = 0;
    float3 center;
};

// (degree + 1)²: 1, 4, 9 or 16 coefficients per voxel.
inline uint32_t light_field_sh_count(uint32_t degree) { return (degree + 1) * (degree + 1); }

// The blob.

// 40 + 8n + m + 4k + 12j.
uint64_t light_field_blob_size(const SparseGrid& grid);
// Write or read the blob at offset with the checked blob access, advancing
// it; false when it does not fit (a read resizes each list only once its
// elements are known to be there).
bool serialize_light_field(AssetData& blob, uint32_t& offset, const SparseGrid& grid);
bool deserialize_light_field(const AssetData& blob, uint32_t& offset, SparseGrid& grid);
// The same layout from a plain cursor bounded by end, advancing it; false
// when the bytes end early.
bool deserialize_light_field_raw(const uint8_t*& cursor, const uint8_t* end, SparseGrid& grid);
// Appends the blob to the vector; false, changing nothing that was there,
// when it cannot grow.
bool append_light_field(Vector<uint8_t>& bytes, const SparseGrid& grid);

// What makes a grid unusable, or null: an SH degree above 3, a level count
// other than the voxel count, a level above 16, or an SH coefficient count
// other than the voxel count × (degree + 1)².
const char* light_field_inconsistency(const SparseGrid& grid);

// Voxels. The index must be below the voxel count.

// The voxel's integer coordinates at its level, the root step the most
// significant bit.
uint3 decode_voxel_morton(const SparseGrid& grid, uint32_t i);
// Centre and edge length of the voxel in the grid's space.
void voxel_bounds(const SparseGrid& grid, uint32_t i, float3& centre, float& edge);
// The voxel's SH colour in direction, each channel clamped to [0, 1].
float3 voxel_radiance(const SparseGrid& grid, uint32_t i, float3 direction);

// The octree build.

struct LightFieldValueRange {
    float min = 3.4028235e38f;
    float max = -3.4028235e38f;
};
// Over the corner values; the empty grid keeps the defaults.
LightFieldValueRange value_range(const SparseGrid& grid);

// out[8i + k] = the lattice position of corner k of voxel i, which indexes
// cornerValues. False, with out untouched, when the scratch memory for the
// lattice cannot be had.
bool build_corner_indices(const SparseGrid& grid, Vector<uint32_t>& out);

// The record of voxel i: corners quantised over range (all 0 when the range
// is empty), coefficients beyond the degree 0.
VoxelData quantize_voxel(const SparseGrid& grid, uint32_t i, const Vector<uint32_t>& cornerIndices,
                         LightFieldValueRange range);

// n + n/8 + n/64 + n/512 + n/4096.
uint32_t estimate_node_count(uint32_t n);

// Walks from the root to the node of (x, y, z) at level, setting child-mask
// bits and giving each node it passes eight children the first time. Null,
// with an ERROR under "Voxel Light Field", when the path crosses a leaf, or
// when the list cannot grow. The pointer is valid until the list grows.
OctreeNode* octree_insert(Vector<OctreeNode>& nodes, uint3 xyz, uint32_t level);

// Copies the children of old node oldIndex into fresh, only those that
// exist, behind the node at newIndex, and recurses into them. False when
// fresh cannot grow.
bool repack_node(Vector<OctreeNode>& fresh, const Vector<OctreeNode>& old, uint32_t oldIndex, uint32_t newIndex);

}  // namespace vorn
