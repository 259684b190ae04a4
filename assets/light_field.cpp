/*
 * Reads, writes and checks the light-field blob, and answers per-voxel position and colour queries
 * on a SparseGrid. All four serialisation functions pass their own lambda to for_each_scalar and
 * for_each_list, so writer and readers walk the fields in one order. The raw reader and the
 * appender work on plain byte ranges; the other two go through AssetData. The voxel queries take
 * an index below the voxel count and clamp level and degree where they use them.
 */
#include "assets/light_field.h"

#include <algorithm>

#include "core/spherical_harmonics.h"

namespace vorn {

namespace {

// The blob's fields in order, for the walkers below; Grid is SparseGrid or
// const SparseGrid.
template <class Grid, class Visitor>
bool for_each_scalar(Grid& grid, Visitor&& visit) {
    // The && short-circuits, so the first failing field stops the walk and the fields after it are
    // left untouched.
    return visit(grid.shDegree) && visit(grid.center) && visit(grid.auxValue) && visit(grid.extent);
}
template <class Grid, class Visitor>
bool for_each_list(Grid& grid, Visitor&& visit) {
    return visit(grid.mortonCodes) && visit(grid.levels) && visit(grid.cornerValues) && visit(grid.shCoefficients);
}

template <class T>
bool read_raw_list(const uint8_t*& cursor, const uint8_t* end, Vector<T>& list) {
    // A failure rewinds only this list's bytes; fields read before it stay consumed.
    const uint8_t* start = cursor;
    uint32_t count = 0;
    if (!read_bytes(cursor, end, sizeof(count), &count)) return false;
    // Checked before the list is sized, so a damaged count allocates nothing.
    if (uint64_t(count) * sizeof(T) > uint64_t(end - cursor)) {
        cursor = start;
        return false;
    }
    list.resize(count);
    // A resize that cannot allocate leaves the size short of count, and this check catches it.
    if (list.size() != count || !read_bytes(cursor, end, uint32_t(count * sizeof(T)), list.data())) {
        cursor = start;
        return false;
    }
    return true;
}

template <class T>
bool append_list(Vector<uint8_t>& bytes, const Vector<T>& list) {
    const uint32_t count = list.size();
    // An empty list writes only its zero count, so data() of an empty vector is never passed.
    return append_bytes(bytes, sizeof(count), &count) &&
           (count == 0 || append_bytes(bytes, uint32_t(count * sizeof(T)), list.data()));
}

}  // namespace

uint64_t light_field_blob_size(const SparseGrid& grid) {
    // The 40 bytes are six scalar words (degree, three centre floats, aux value, extent) plus four
    // u32 counts. For 10 voxels at degree 1 with 30 corner values: 40 + 80 + 10 + 120 + 480 = 730.
    return 40 + 8 * uint64_t(grid.mortonCodes.size()) + grid.levels.size() + 4 * uint64_t(grid.cornerValues.size()) +
           12 * uint64_t(grid.shCoefficients.size());
}

bool serialize_light_field(AssetData& blob, uint32_t& offset, const SparseGrid& grid) {
    auto write = [&](const auto& field) { return AssetData::write(blob, offset, field); };
    return for_each_scalar(grid, write) && for_each_list(grid, write);
}

bool deserialize_light_field(const AssetData& blob, uint32_t& offset, SparseGrid& grid) {
    auto read = [&](auto& field) { return AssetData::read(blob, offset, field); };
    return for_each_scalar(grid, read) && for_each_list(grid, read);
}

bool deserialize_light_field_raw(const uint8_t*& cursor, const uint8_t* end, SparseGrid& grid) {
    auto read_scalar = [&](auto& field) { return read_bytes(cursor, end, sizeof(field), &field); };
    auto read_list = [&](auto& list) { return read_raw_list(cursor, end, list); };
    return for_each_scalar(grid, read_scalar) && for_each_list(grid, read_list);
}

bool append_light_field(Vector<uint8_t>& bytes, const SparseGrid& grid) {
    // This size is restored on failure, so no partial blob stays behind the caller's bytes.
    const uint32_t before = bytes.size();
    auto append_scalar = [&](const auto& field) { return append_bytes(bytes, sizeof(field), &field); };
    auto append = [&](const auto& list) { return append_list(bytes, list); };
    if (for_each_scalar(grid, append_scalar) && for_each_list(grid, append)) return true;
    bytes.resize(before);
    return false;
}

const char* light_field_inconsistency(const SparseGrid& grid) {
    if (grid.shDegree > kLightFieldMaxShDegree) return "its SH degree is above 3";
    const uint32_t n = grid.mortonCodes.size();
    if (grid.levels.size() != n) return "its level count differs from its voxel count";
    for (uint8_t level : grid.levels)
        if (level > kLightFieldMaxLevel) return "a voxel lies deeper than level 16";
    // The product is widened to 64 bits so that a large voxel count times 16 cannot wrap and match
    // by accident.
    if (uint64_t(grid.shCoefficients.size()) != uint64_t(n) * light_field_sh_count(grid.shDegree))
        return "its SH coefficient count does not match its voxels and degree";
    return nullptr;
}

uint3 decode_voxel_morton(const SparseGrid& grid, uint32_t i) {
    const uint32_t level = std::min<uint32_t>(grid.levels[i], kLightFieldMaxLevel);
    // Shifting drops the unused low triples. At level 2 the shift is 42, which puts the root step
    // in bits 5-3 and the deepest step in bits 2-0. The loop then puts the deepest step at bit 0
    // of each coordinate and the root step at bit level-1. At level 0 the code becomes 0 and the
    // loop is skipped.
    uint64_t code = grid.mortonCodes[i] >> (48 - 3 * level);
    uint3 xyz;
    for (uint32_t t = 0; t < level; ++t, code >>= 3) {
        xyz.x |= uint32_t(code >> 2 & 1) << t;
        xyz.y |= uint32_t(code >> 1 & 1) << t;
        xyz.z |= uint32_t(code & 1) << t;
    }
    return xyz;
}

void voxel_bounds(const SparseGrid& grid, uint32_t i, float3& centre, float& edge) {
    const uint3 xyz = decode_voxel_morton(grid, i);
    // The edge halves at each level: extent 8 at level 3 gives edge 1.
    edge = grid.extent / float(1u << std::min<uint32_t>(grid.levels[i], kLightFieldMaxLevel));
    const uint32_t coordinates[3] = {xyz.x, xyz.y, xyz.z};
    for (uint32_t axis = 0; axis < 3; ++axis)
        centre[axis] = grid.center[axis] - grid.extent * 0.5f + (float(coordinates[axis]) + 0.5f) * edge;
}

float3 voxel_radiance(const SparseGrid& grid, uint32_t i, float3 direction) {
    const uint32_t count = light_field_sh_count(std::min(grid.shDegree, kLightFieldMaxShDegree));
    // When the list is too short for voxel i, this returns zero colour instead of reading past the
    // end.
    if (!VORN_ASSERT((uint64_t(i) + 1) * count <= grid.shCoefficients.size())) return {};
    const float3 colour = evaluate_sh(grid.shCoefficients.data() + uint64_t(i) * count, grid.shDegree, direction);
    return {std::clamp(colour.x, 0.0f, 1.0f), std::clamp(colour.y, 0.0f, 1.0f), std::clamp(colour.z, 0.0f, 1.0f)};
}

}  // namespace vorn
