#include "assets/meshlets.h"

#include <algorithm>
#include <cstring>

#include "assets/scratch_scope.h"
#include "core/memory_globals.h"

namespace vorn {

namespace {

// Upper bound of a submesh workspace per triangle: records, vertex records,
// use lists, the vertex map at its initial size, the visited set and the walk
// queue.
constexpr uint64_t kWorkspaceBytesPerTriangle = 160;
// Largest vertex index, per corner, for which the vertex map is a plain
// table: 4 bytes per possible index stay within the workspace bound.
constexpr uint64_t kDenseMapFactor = 4;

bool list_contains(const uint32_t* list, uint32_t count, uint32_t value) {
    return std::find(list, list + count, value) != list + count;
}

}  // namespace

void MeshletBuilder::reset() {
    std::memset(localTriangles, 0xFF, sizeof(localTriangles));
    std::memset(vertexList, 0xFF, sizeof(vertexList));
    triangleCount = 0;
    vertexCount = 0;
}

bool MeshletBuilder::can_add_triangle(uint32_t a, uint32_t b, uint32_t c) const {
    if (a == b || b == c || a == c) return false;
    const uint32_t fresh = uint32_t(!list_contains(vertexList, vertexCount, a)) +
                           uint32_t(!list_contains(vertexList, vertexCount, b)) +
                           uint32_t(!list_contains(vertexList, vertexCount, c));
    if (vertexCount + fresh > kMeshletVertices) return false;
    return triangleCount + 1 <= kMeshletTriangles;
}

void MeshletBuilder::add_triangle(uint32_t a, uint32_t b, uint32_t c) {
    if (a == b || b == c || a == c) return;
    if (!VORN_ASSERT(triangleCount < kMeshletTriangles)) return;
    const uint32_t corners[3] = {a, b, c};
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t position = uint32_t(std::find(vertexList, vertexList + vertexCount, corners[k]) - vertexList);
        if (position == vertexCount) {
            if (!VORN_ASSERT(vertexCount < kMeshletVertices)) return;
            vertexList[vertexCount++] = corners[k];
        }
        localTriangles[triangleCount][k] = uint8_t(position);
    }
    ++triangleCount;
}

uint32_t MeshletBuilder::flush(Vector<uint32_t>& out) const {
    const uint32_t base = out.size();
    if (base > 0xFFFFFFFFu - kMeshletIndices) return 0;
    out.resize(base + kMeshletIndices);  // the new entries are 0: empty slots stay (0, 0, 0)
    if (out.size() != base + kMeshletIndices) return 0;
    uint32_t* block = out.data() + base;
    for (uint32_t j = 0; j < triangleCount; ++j) {
        for (uint32_t k = 0; k < 3; ++k) block[3 * j + k] = vertexList[localTriangles[j][k]];
    }
    return kMeshletTriangles;
}

bool TriangleAdjacency::build(const Vector<uint32_t>& indices, const Submesh& submesh) {
    const uint32_t count = submesh.end - submesh.first;
    const uint64_t corners = 3ull * count;
    triangles.resize(count);
    vertexOf.reserve(uint32_t(corners));
    firstUse.reserve(uint32_t(corners) + 1);
    if (triangles.size() != count || vertexOf.capacity() < corners || firstUse.capacity() < corners + 1) return false;
    const uint32_t* corner = indices.data() + 3u * submesh.first;
    const uint32_t largest = corners > 0 ? *std::max_element(corner, corner + corners) : 0;
    const bool dense = uint64_t(largest) < kDenseMapFactor * corners;
    if (dense) {
        denseMap.resize(largest + 1);
        if (denseMap.size() != largest + 1) return false;
        std::fill(denseMap.begin(), denseMap.end(), 0u);
    } else if (!vertexMap.rehash(std::max(26u, uint32_t(float(corners) * 1.37f)))) {
        return false;
    }

    // Records in order of first use, counting each record's uses on the way.
    for (uint32_t t = 0; t < count; ++t) {
        Triangle& triangle = triangles.mData[t];
        triangle.placed = -1;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t vertex = corner[3u * t + k];
            uint32_t* entry = nullptr;
            if (dense) {
                entry = &denseMap.mData[vertex];
            } else {
                const uint32_t slot = vertexMap.find_or_insert_slot(vertex);
                if (slot == HashMap<uint32_t, uint32_t>::kNotFound) return false;
                entry = &vertexMap.value_at(slot);
            }
            // New entries hold 0: records are stored one above their index.
            uint32_t& stored = *entry;
            if (stored == 0) {
                vertexOf.push_back(vertex);
                firstUse.push_back(0);
                stored = vertexOf.size();
            }
            triangle.corners[k] = stored - 1;
            ++firstUse.mData[stored - 1];
        }
    }

    // Counts to starts; each start then moves up as its list fills and ends
    // on the next record's start, so the starts are shifted back afterwards.
    const uint32_t records = vertexOf.size();
    firstUse.push_back(0);
    uint32_t start = 0;
    for (uint32_t r = 0; r <= records; ++r) {
        const uint32_t uses = firstUse.mData[r];
        firstUse.mData[r] = start;
        start += uses;
    }
    users.resize(start);
    if (users.size() != start) return false;
    for (uint32_t t = 0; t < count; ++t) {
        for (uint32_t corner : triangles.mData[t].corners) users.mData[firstUse.mData[corner]++] = t;
    }
    for (uint32_t r = records; r > 0; --r) firstUse.mData[r] = firstUse.mData[r - 1];
    firstUse.mData[0] = 0;
    return true;
}

bool TriangleAdjacency::build_meshlets(Vector<uint32_t>& out, Allocator* scratch, uint32_t* slots) {
    *slots = 0;
    const uint32_t records = vertexOf.size();
    const uint32_t count = triangles.size();
    PodArray<uint8_t> visited(scratch);
    PodArray<uint32_t> queue(scratch);
    visited.resize(records);
    // Between two restarts every placed triangle queues at most three records
    // and each restart one: the queue never needs to grow.
    const uint64_t queueCapacity = 4ull * count + 2;
    if (queueCapacity > 0xFFFFFFFFull) return false;
    queue.set_capacity(uint32_t(queueCapacity));
    if (visited.size() != records || queue.capacity() != queueCapacity) return false;
    std::fill(visited.begin(), visited.end(), uint8_t(0));

    MeshletBuilder builder;
    builder.reset();
    uint32_t result = 0;
    for (uint32_t seedTriangle = 0; seedTriangle < count; ++seedTriangle) {
        const uint32_t seed = triangles.mData[seedTriangle].corners[0];
        if (visited.mData[seed]) continue;
        queue.mSize = 0;
        queue.mData[queue.mSize++] = seed;
        uint32_t head = 0;
        while (head < queue.mSize) {
            const uint32_t v = queue.mData[head];
            for (uint32_t use = firstUse.mData[v]; use < firstUse.mData[v + 1]; ++use) {
                Triangle& triangle = triangles.mData[users.mData[use]];
                if (triangle.placed == 1) continue;
                // A triangle with a repeated index covers no pixel and no ray
                // hits it: it is left out and takes no slot, so a mesh of
                // such triangles costs no more blocks than it has others.
                if (triangle.corners[0] == triangle.corners[1] || triangle.corners[1] == triangle.corners[2] ||
                    triangle.corners[0] == triangle.corners[2]) {
                    triangle.placed = 1;
                    continue;
                }
                for (uint32_t corner : triangle.corners) {
                    if (!visited.mData[corner]) queue.mData[queue.mSize++] = corner;
                }
                const uint32_t g0 = vertexOf.mData[triangle.corners[0]];
                const uint32_t g1 = vertexOf.mData[triangle.corners[1]];
                const uint32_t g2 = vertexOf.mData[triangle.corners[2]];
                if (!builder.can_add_triangle(g0, g1, g2)) {
                    // Full: 64 triangles, which never name more than 256 vertices.
                    const uint32_t flushed = builder.flush(out);
                    if (flushed == 0) return false;
                    result += flushed;
                    // The walk restarts around v.
                    queue.mSize = 0;
                    queue.mData[queue.mSize++] = v;
                    head = 0;
                    builder.reset();
                }
                builder.add_triangle(g0, g1, g2);
                triangle.placed = 1;
            }
            // The front is v, after a restart too: all its triangles are placed.
            ++head;
            visited.mData[v] = 1;
        }
    }
    if (!builder.is_empty()) {
        const uint32_t flushed = builder.flush(out);
        if (flushed == 0) return false;
        result += flushed;
    }
    *slots = result;
    return true;
}

bool build_submesh_meshlets(const Vector<uint32_t>& indices, const Submesh& submesh, Vector<uint32_t>& out,
                            uint32_t* slots) {
    *slots = 0;
    // A range beyond the index array (an importer's mistake) is cut to what
    // is there instead of read past its end.
    const uint32_t available = indices.size() / 3;
    VORN_ASSERT(submesh.first <= submesh.end && submesh.end <= available);
    const uint32_t end = std::min(submesh.end, available);
    const uint32_t first = std::min(submesh.first, end);
    const Submesh range = {first, end, end - first};

    // The thread's scratch block when the workspace fits, else the process
    // allocator.
    ScratchScope scratch(memory_globals::get_system_allocator(), uint64_t(range.count) * kWorkspaceBytesPerTriangle);
    TriangleAdjacency adjacency(scratch.allocator);
    return adjacency.build(indices, range) && adjacency.build_meshlets(out, scratch.allocator, slots);
}

bool MeshAsset::repack_as_meshlets() {
    Allocator* process = memory_globals::get_system_allocator();
    const uint32_t triangleCount = indices.size() / 3;
    Vector<uint32_t> out(process);
    const uint64_t expected = uint64_t(triangleCount + kMeshletTriangles - 1) / kMeshletTriangles * kMeshletIndices;
    out.reserve(uint32_t(std::min<uint64_t>(std::max<uint64_t>(10, expected), 0xFFFFFFFFull)));

    PodArray<Submesh> packed(process);
    packed.resize(submeshes.size());
    if (packed.size() != submeshes.size()) return false;
    uint32_t total = 0;
    for (uint32_t i = 0; i < submeshes.size(); ++i) {
        uint32_t slots = 0;
        if (!build_submesh_meshlets(indices, submeshes.mData[i], out, &slots)) return false;
        packed.mData[i] = {total, total + slots, slots};
        total += slots;
    }

    indices.resize(out.size());
    if (indices.size() != out.size()) return false;
    std::copy(out.begin(), out.end(), indices.begin());
    std::copy(packed.begin(), packed.end(), submeshes.begin());
    return true;
}

}  // namespace vorn
