/*
 * Provides the steps for turning a SparseGrid into the renderer's LightFieldOctree: the corner
 * values' range, quantised voxel records, a deduplicated corner lattice, and node insertion and
 * compaction. A node's link holds its first child's index above a leaf bit, and the low eight bits
 * of payload mark which children exist. octree_insert gives each node it passes a full block of
 * eight children. repack_node then copies only the marked children into a fresh list, contiguous
 * in slot order.
 */
#include "assets/light_field.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/half.h"
#include "core/linear_allocator.h"
#include "core/log.h"
#include "core/memory_globals.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Voxel Light Field";

// A first child of 0 means "no children yet", since node 0 is the root and is never anyone's
// child.
uint32_t first_child(const OctreeNode& node) { return node.link >> 1; }
// This keeps the leaf bit while replacing the index, so the index must fit in 31 bits.
void set_first_child(OctreeNode& node, uint32_t child) { node.link = child << 1 | (node.link & kOctreeLeaf); }
bool is_leaf(const OctreeNode& node) { return (node.link & kOctreeLeaf) != 0; }

// Appends count zero nodes; false when the list cannot grow.
bool append_nodes(Vector<OctreeNode>& nodes, uint32_t count) {
    const uint32_t before = nodes.size();
    nodes.resize(before + count);
    // A failed resize shows up as a size short of the request.
    return nodes.size() == before + count;
}

struct LatticePoint {
    uint32_t x, y, z;
    bool operator==(const LatticePoint&) const = default;
    bool operator<(const LatticePoint& other) const {
        if (x != other.x) return x < other.x;
        if (y != other.y) return y < other.y;
        return z < other.z;
    }
};

}  // namespace

LightFieldValueRange value_range(const SparseGrid& grid) {
    LightFieldValueRange range;
    for (float value : grid.cornerValues) {
        range.min = std::min(range.min, value);
        range.max = std::max(range.max, value);
    }
    return range;
}

bool build_corner_indices(const SparseGrid& grid, Vector<uint32_t>& out) {
    const uint32_t n = grid.mortonCodes.size();
    // Eight corners per voxel; shared corners are counted once per voxel before deduplication.
    const uint64_t corners = 8 * uint64_t(n);
    const uint64_t listCapacity = std::max<uint64_t>(corners, 10);
    // Three lists of lattice points on one block; in 64 bits, as a large
    // grid's block may not be expressible in 32.
    const uint64_t scratchBytes = 3 * listCapacity * sizeof(LatticePoint) + 1024;
    // A block this large cannot be asked for with the allocator's 32-bit size.
    if (scratchBytes > 0xFFFFFFFFull) return false;
    LinearAllocator scratch(memory_globals::get_system_allocator(), uint32_t(scratchBytes));
    // The linear allocator's memory comes up short when the system allocator refuses.
    if (scratch.mMemory.size() != scratchBytes) return false;

    Vector<LatticePoint> cornerList(&scratch), sorted(&scratch), lattice(&scratch);
    for (Vector<LatticePoint>* list : {&cornerList, &sorted, &lattice}) {
        list->set_capacity(uint32_t(listCapacity));
        if (list->capacity() != listCapacity) return false;
    }
    // Every corner on the finest lattice, whatever its voxel's level.
    for (uint32_t i = 0; i < n; ++i) {
        const uint3 xyz = decode_voxel_morton(grid, i);
        // Shifting by 16 - level puts every voxel's corners on the level-16 lattice. For example,
        // corner 7 of voxel (1, 0, 0) at level 15 lands at (4, 2, 2).
        const uint32_t shift = kLightFieldMaxLevel - std::min<uint32_t>(grid.levels[i], kLightFieldMaxLevel);
        for (uint32_t k = 0; k < 8; ++k)
            cornerList.push_back({(xyz.x + (k >> 2 & 1)) << shift, (xyz.y + (k >> 1 & 1)) << shift, (xyz.z + (k & 1)) << shift});
    }
    for (const LatticePoint& point : cornerList) sorted.push_back(point);
    // Sorting in (x, y, z) order and dropping repeats yields the order of cornerValues, so a
    // point's rank is its value's index.
    std::sort(sorted.begin(), sorted.end());
    for (const LatticePoint& point : sorted)
        if (lattice.empty() || !(lattice.back() == point)) lattice.push_back(point);

    out.resize(uint32_t(corners));
    if (out.size() != corners) return false;
    for (uint32_t e = 0; e < corners; ++e)
        out[e] = uint32_t(std::lower_bound(lattice.begin(), lattice.end(), cornerList[e]) - lattice.begin());
    return true;
}

VoxelData quantize_voxel(const SparseGrid& grid, uint32_t i, const Vector<uint32_t>& cornerIndices,
                         LightFieldValueRange range) {
    VoxelData voxel{};
    for (uint32_t k = 0; k < 8; ++k) {
        const float value = grid.cornerValues[cornerIndices[8 * i + k]];
        // An empty range divides zero by zero into NaN, which is sent to 0, so every corner byte
        // is 0.
        float t = (value - range.min) / (range.max - range.min);
        t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
        // The value 255 arises only at t = 1, and t = 0.5 gives 127. The byte goes into byte k of
        // the 64-bit word.
        voxel.corners |= uint64_t(uint8_t(std::floor(t * 255.0f))) << (8 * k);
    }
    // Coefficients past the grid's degree keep the zero from voxel{}.
    const uint32_t count = light_field_sh_count(grid.shDegree);
    for (uint32_t q = 0; q < count; ++q) {
        const float3& coefficient = grid.shCoefficients[i * count + q];
        voxel.sh[3 * q + 0] = float_to_half(coefficient.x);
        voxel.sh[3 * q + 1] = float_to_half(coefficient.y);
        voxel.sh[3 * q + 2] = float_to_half(coefficient.z);
    }
    return voxel;
}

// This adds four levels of parents at one per eight: n = 4096 gives 4096 + 512 + 64 + 8 + 1 =
// 4681.
uint32_t estimate_node_count(uint32_t n) { return n + n / 8 + n / 64 + n / 512 + n / 4096; }

OctreeNode* octree_insert(Vector<OctreeNode>& nodes, uint3 xyz, uint32_t level) {
    // A level-0 voxel is the whole cube, which is the root itself.
    if (level == 0) return &nodes[0];
    uint32_t current = 0;
    for (uint32_t b = level; b-- > 0;) {
        // The root can be a leaf too, when a voxel of level 0 came first.
        if (is_leaf(nodes[current])) {
            VORN_LOG_ERROR(kTag, "Trying to traverse a leaf node in the octree.");
            return nullptr;
        }
        // Bit b of each coordinate picks the child at depth level - b, with x in slot bit 0: (1,
        // 0, 1) gives slot 5.
        const uint32_t slot = (xyz.x >> b & 1) | (xyz.y >> b & 1) << 1 | (xyz.z >> b & 1) << 2;
        // This child-mask bit is what repack_node later keeps.
        nodes[current].payload |= 1u << slot;
        const uint32_t child = first_child(nodes[current]) + slot;
        // At the target depth the child is returned without children of its own.
        if (b == 0) return &nodes[child];
        if (is_leaf(nodes[child])) {
            VORN_LOG_ERROR(kTag, "Trying to traverse a leaf node in the octree.");
            return nullptr;
        }
        // The first pass through a child appends eight zero nodes for it. Appending may move the
        // list, which is why nodes are always reached by index.
        if (first_child(nodes[child]) == 0) {
            const uint32_t children = nodes.size();
            if (!append_nodes(nodes, 8)) return nullptr;  // already reported
            set_first_child(nodes[child], children);
        }
        current = child;
    }
    return nullptr;  // not reached: the loop returns at b = 0
}

bool repack_node(Vector<OctreeNode>& fresh, const Vector<OctreeNode>& old, uint32_t oldIndex, uint32_t newIndex) {
    const OctreeNode& node = old[oldIndex];
    if (is_leaf(node)) return true;
    // Only children whose mask bits are set survive. The mask 0b00100101 has three bits set, so
    // three nodes are appended.
    const uint32_t mask = node.payload & 0xFFu;
    const uint32_t base = fresh.size();
    if (!append_nodes(fresh, uint32_t(std::popcount(mask)))) return false;
    // fresh[newIndex] must already exist: the caller places the root, and each call places its own
    // children.
    set_first_child(fresh[newIndex], base);
    uint32_t rank = 0;
    for (uint32_t slot = 0; slot < 8; ++slot)
        if ((mask >> slot & 1) != 0) fresh[base + rank++] = old[first_child(node) + slot];
    rank = 0;
    for (uint32_t slot = 0; slot < 8; ++slot)
        if ((mask >> slot & 1) != 0 && !repack_node(fresh, old, first_child(node) + slot, base + rank++)) return false;
    return true;
}

}  // namespace vorn
