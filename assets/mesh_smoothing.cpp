#include "assets/mesh_smoothing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "assets/mesh_asset.h"
#include "core/bits.h"
#include "core/hash_map.h"
#include "core/memory_globals.h"
#include "core/vector_math.h"

namespace vorn {

namespace {

constexpr uint32_t kNoCluster = 0xFFFFFFFFu;
constexpr uint32_t kTopStep = 0x1FFFFFu;

uint32_t quantise(float p, float lo, float hi) {
    // A zero extent gives 0 / 0: NaN, like a NaN position. Both, and anything
    // below the box, land on step 0 rather than in an undefined conversion.
    const float q = std::round((p - lo) / (hi - lo) * kPositionKeyResolution);
    if (!(q > 0.0f)) return 0;
    return q >= float(kTopStep) ? kTopStep : uint32_t(q);
}

// A NaN normal, or a zero one against a positive threshold, is close enough
// to nothing: such a record is a cluster of its own without a scan.
bool can_gather(float3 seed, float threshold) {
    if (std::isnan(seed.x) || std::isnan(seed.y) || std::isnan(seed.z)) return false;
    return !(seed.x == 0.0f && seed.y == 0.0f && seed.z == 0.0f) || threshold <= 0.0f;
}

// Stable sort of a group's records by cluster. Clusters are numbered from 0
// inside the group, so a counting sort does it; small groups sort in place.
void sort_by_cluster(SmoothingRecord* records, uint32_t count, uint32_t* counts, SmoothingRecord* sorted) {
    if (count <= 16) {
        for (uint32_t i = 1; i < count; ++i) {
            const SmoothingRecord record = records[i];
            uint32_t j = i;
            for (; j > 0 && records[j - 1].cluster > record.cluster; --j) records[j] = records[j - 1];
            records[j] = record;
        }
        return;
    }
    std::fill(counts, counts + count, 0u);
    for (uint32_t i = 0; i < count; ++i) ++counts[records[i].cluster];
    uint32_t start = 0;
    for (uint32_t c = 0; c < count; ++c) {
        const uint32_t n = counts[c];
        counts[c] = start;
        start += n;
    }
    for (uint32_t i = 0; i < count; ++i) sorted[counts[records[i].cluster]++] = records[i];
    std::copy_n(sorted, count, records);
}

}  // namespace

uint64_t position_key(float3 p, float3 boxMin, float3 boxMax) {
    const uint64_t x = expand_bits_3d(quantise(p.x, boxMin.x, boxMax.x));
    const uint64_t y = expand_bits_3d(quantise(p.y, boxMin.y, boxMax.y));
    const uint64_t z = expand_bits_3d(quantise(p.z, boxMin.z, boxMax.z));
    return x << 2 | y << 1 | z;
}

uint64_t cluster_normals(SmoothingRecord* records, uint32_t count, float threshold) {
    for (uint32_t i = 0; i < count; ++i) records[i].cluster = kNoCluster;
    uint64_t comparisons = 0;
    uint32_t cluster = 0;
    for (uint32_t runStart = 0; runStart < count; runStart += kMaxClusterRun) {
        const uint32_t runEnd = std::min(count, runStart + kMaxClusterRun);
        for (uint32_t i = runStart; i < runEnd; ++i) {
            if (records[i].cluster != kNoCluster) continue;
            records[i].cluster = cluster;
            const float3 seed = records[i].normal;
            if (can_gather(seed, threshold)) {
                for (uint32_t j = i + 1; j < runEnd; ++j) {
                    if (records[j].cluster != kNoCluster) continue;
                    ++comparisons;
                    if (dot(seed, records[j].normal) >= threshold) records[j].cluster = cluster;
                }
            }
            ++cluster;
        }
    }
    return comparisons;
}

bool MeshAsset::smooth_normals() {
    const uint32_t vertexCount = vertices.size();
    Allocator* process = memory_globals::get_system_allocator();

    float3 lo = {FLT_MAX, FLT_MAX, FLT_MAX};
    float3 hi = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const Vertex& vertex : vertices) {
        for (uint32_t axis = 0; axis < 3; ++axis) {
            lo[axis] = std::min(lo[axis], vertex.position[axis]);
            hi[axis] = std::max(hi[axis], vertex.position[axis]);
        }
    }
    const float3 margin = (hi - lo) * kSmoothingBoxMargin;
    const float3 boxMin = lo - margin;
    const float3 boxMax = hi + margin;

    // Position groups, numbered in order of first appearance. The welded
    // vertices follow that order, so they stay close to the source order.
    HashMap<uint64_t, uint32_t> groupOfKey(process);
    PodArray<uint32_t> groupOf(process);
    PodArray<uint32_t> groupStart(process);
    groupOf.resize(vertexCount);
    // Sized for a few corners per position, as files that store every
    // corner on its own have; the table grows if positions are all distinct.
    if (vertexCount > 0 && !groupOfKey.rehash(std::max(HashMap<uint64_t, uint32_t>::kMinBuckets, vertexCount / 2)))
        return false;
    if (groupOf.size() != vertexCount) return false;
    uint32_t groupCount = 0;
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const uint32_t slot = groupOfKey.find_or_insert_slot(position_key(vertices.mData[v].position, boxMin, boxMax));
        if (slot == HashMap<uint64_t, uint32_t>::kNotFound) return false;
        // A new entry's value is 0; groups are stored one above their number.
        uint32_t& group = groupOfKey.value_at(slot);
        if (group == 0) group = ++groupCount;
        groupOf.mData[v] = group - 1;
    }
    groupOfKey.deallocate();

    // The records of each group side by side, in vertex order.
    groupStart.resize(groupCount + 1);
    PodArray<SmoothingRecord> records(process);
    records.resize(vertexCount);
    if (groupStart.size() != groupCount + 1 || records.size() != vertexCount) return false;
    std::fill(groupStart.begin(), groupStart.end(), 0u);
    for (uint32_t v = 0; v < vertexCount; ++v) ++groupStart.mData[groupOf.mData[v] + 1];
    uint32_t largestGroup = 0;
    for (uint32_t g = 0; g < groupCount; ++g) {
        largestGroup = std::max(largestGroup, groupStart.mData[g + 1]);
        groupStart.mData[g + 1] += groupStart.mData[g];
    }
    // Each group's start moves up as it fills and ends on the next group's
    // start, so the starts are shifted back afterwards.
    for (uint32_t v = 0; v < vertexCount; ++v) {
        records.mData[groupStart.mData[groupOf.mData[v]]++] = {vertices.mData[v].normal, v, 0, 0xFFFFFFFFu};
    }
    for (uint32_t g = groupCount; g > 0; --g) groupStart.mData[g] = groupStart.mData[g - 1];
    groupStart.mData[0] = 0;

    PodArray<uint32_t> clusterCounts(process);
    PodArray<SmoothingRecord> sorted(process);
    PodArray<uint32_t> remap(process);  // welded vertex -> source vertex
    // Source vertex -> welded vertex, in the group numbers' storage: the walk
    // below rewrites every entry.
    PodArray<uint32_t>& oldToNew = groupOf;
    clusterCounts.resize(largestGroup);
    sorted.resize(largestGroup);
    remap.resize(vertexCount);
    if (clusterCounts.size() != largestGroup || sorted.size() != largestGroup || remap.size() != vertexCount)
        return false;

    uint32_t welded = 0;
    for (uint32_t g = 0; g < groupCount; ++g) {
        SmoothingRecord* group = records.data() + groupStart.mData[g];
        const uint32_t count = groupStart.mData[g + 1] - groupStart.mData[g];
        if (count > 1) {
            cluster_normals(group, count, kNormalClusterThreshold);
            sort_by_cluster(group, count, clusterCounts.data(), sorted.data());
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (i == 0 || group[i].cluster != group[i - 1].cluster) {
                remap.mData[welded] = group[i].vertex;
                ++welded;
            }
            group[i].newVertex = welded - 1;
            oldToNew.mData[group[i].vertex] = welded - 1;
        }
    }

    // Every allocation is made before the mesh changes, so a refusal leaves
    // it as it was.
    Vector<Vertex> fresh(allocator());
    fresh.resize(welded);
    if (fresh.size() != welded) return false;
    for (uint32_t k = 0; k < welded; ++k) {
        const Vertex& source = vertices.mData[remap.mData[k]];
        fresh.mData[k].position = source.position;
        fresh.mData[k].uv = source.uv;
    }
    vertices = std::move(fresh);

    const uint32_t indexCount = indices.size() / 3 * 3;
    indices.resize(indexCount);
    bool indicesInRange = true;
    for (uint32_t i = 0; i < indexCount; ++i) {
        uint32_t& index = indices.mData[i];
        if (index < vertexCount) {
            index = oldToNew.mData[index];
        } else {
            indicesInRange = false;
            index = 0;
        }
    }
    if (!VORN_ASSERT_MSG(indicesInRange, "smooth_normals: indices beyond the vertex array now name vertex 0.") &&
        welded == 0)
        indices.clear();

    compute_vertex_normals();
    return true;
}

}  // namespace vorn
