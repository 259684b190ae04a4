// Angle-weighted vertex normals, texture-space tangents and the grouping of
// an importer's triangles by submesh.

#include "assets/mesh_normals.h"

#include <algorithm>
#include <cmath>

#include "assets/mesh_asset.h"
#include "assets/scratch_scope.h"
#include "core/transform.h"
#include "core/vector_math.h"

namespace vorn {

namespace {

// A zero (or NaN) length gives the zero vector.
float3 unit_or_zero(float3 v) {
    const float len = length(v);
    return len > 0.0f ? v / len : float3{};
}

bool triangle_in_range(const uint32_t* corner, uint32_t vertexCount) {
    return corner[0] < vertexCount && corner[1] < vertexCount && corner[2] < vertexCount;
}

}  // namespace

bool face_normal(float3 p0, float3 p1, float3 p2, float3* normal) {
    const float3 e1 = p1 - p0, e2 = p2 - p0, e3 = p2 - p1;
    const float longest = std::sqrt(std::max({dot(e1, e1), dot(e2, e2), dot(e3, e3)}));
    // Written as "not above" so that NaN counts as flat too.
    if (!(longest > 0.0f) || !std::isfinite(longest)) return false;
    const float3 n = cross(e1 / longest, e2 / longest);
    const float len = length(n);
    if (!(len > kDegenerateRatio)) return false;
    *normal = n / len;
    return true;
}

float corner_angle(float3 a, float3 b, float3 c) {
    const float3 u = unit_or_zero(b - a);
    const float3 w = unit_or_zero(c - a);
    const double cosine = double(u.x) * w.x + double(u.y) * w.y + double(u.z) * w.z;
    return float(std::acos(std::clamp(cosine, 0.0, 1.0)));
}

void MeshAsset::compute_vertex_normals() {
    const uint32_t vertexCount = vertices.size();
    if (vertexCount == 0) return;
    // Large meshes outgrow the thread's scratch block; they take the process
    // allocator instead.
    ScratchScope scratch(memory_globals::get_system_allocator(), uint64_t(vertexCount) * (sizeof(float) + sizeof(float3)));
    auto* weight = static_cast<float*>(scratch.allocator->allocate(uint64_t(vertexCount) * sizeof(float), 8));
    auto* sum = static_cast<float3*>(scratch.allocator->allocate(uint64_t(vertexCount) * sizeof(float3), 8));
    if (!VORN_ASSERT_MSG(weight != nullptr && sum != nullptr, "compute_vertex_normals: no memory for the normal sums.")) {
        scratch.allocator->deallocate(sum);
        scratch.allocator->deallocate(weight);
        return;
    }
    std::fill(weight, weight + vertexCount, 0.0f);
    std::fill(sum, sum + vertexCount, float3{});

    // A vertex whose corners are all too sharp to weigh anything (a sliver's
    // tip) takes the normal of the first triangle with a direction it is a
    // corner of. One whose triangles' normals cancel out (the two sides of a
    // sheet, both windings over the same vertices) is left without a
    // direction, (0, 0, 0): the passes then shade each side by its own face,
    // which faces whoever sees it, where any one of the triangles' normals
    // would turn the other side away from its viewer.
    bool weightless = false;
    const uint32_t triangleCount = indices.size() / 3;
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint32_t* corner = indices.data() + 3u * t;
        if (!triangle_in_range(corner, vertexCount)) continue;
        const float3 p0 = vertices.mData[corner[0]].position;
        const float3 p1 = vertices.mData[corner[1]].position;
        const float3 p2 = vertices.mData[corner[2]].position;
        float3 n;
        if (!face_normal(p0, p1, p2, &n)) continue;
        const float angle[3] = {corner_angle(p0, p1, p2), corner_angle(p1, p2, p0), corner_angle(p2, p0, p1)};
        for (uint32_t k = 0; k < 3; ++k) {
            sum[corner[k]] += n * angle[k];
            weight[corner[k]] += angle[k];
            weightless = weightless || !(angle[k] > 0.0f);
        }
    }

    for (uint32_t v = 0; v < vertexCount; ++v) {
        Vertex& vertex = vertices.mData[v];
        if (!(weight[v] > 0.0f) || length(vertex.normal) != 0.0f) continue;
        vertex.normal = unit_or_zero(sum[v] / weight[v]);
    }
    for (uint32_t t = 0; weightless && t < triangleCount; ++t) {
        const uint32_t* corner = indices.data() + 3u * t;
        float3 n;
        if (!triangle_in_range(corner, vertexCount) ||
            !face_normal(vertices.mData[corner[0]].position, vertices.mData[corner[1]].position,
                         vertices.mData[corner[2]].position, &n))
            continue;
        for (uint32_t k = 0; k < 3; ++k) {
            Vertex& vertex = vertices.mData[corner[k]];
            if (!(weight[corner[k]] > 0.0f) && length(vertex.normal) == 0.0f) vertex.normal = n;
        }
    }
    scratch.allocator->deallocate(sum);
    scratch.allocator->deallocate(weight);
}

void MeshAsset::evaluate_tangents() {
    const uint32_t vertexCount = vertices.size();
    if (vertexCount == 0) return;
    for (Vertex& vertex : vertices) vertex.tangent = float3{};

    const uint32_t triangleCount = indices.size() / 3;
    for (uint32_t t = 0; t < triangleCount; ++t) {
        const uint32_t* corner = indices.data() + 3u * t;
        if (!triangle_in_range(corner, vertexCount)) continue;
        Vertex& v0 = vertices.mData[corner[0]];
        Vertex& v1 = vertices.mData[corner[1]];
        Vertex& v2 = vertices.mData[corner[2]];
        const float du1 = v1.uv.x - v0.uv.x, dv1 = v1.uv.y - v0.uv.y;
        const float du2 = v2.uv.x - v0.uv.x, dv2 = v2.uv.y - v0.uv.y;
        const float det = du1 * dv2 - du2 * dv1;
        if (det == 0.0f) continue;
        // A plain sum: neither weighted by area nor orthogonalised against
        // the normal.
        const float3 tangent = ((v1.position - v0.position) * dv2 - (v2.position - v0.position) * dv1) / det;
        v0.tangent += tangent;
        v1.tangent += tangent;
        v2.tangent += tangent;
    }

    for (Vertex& vertex : vertices) {
        if (length(vertex.tangent) == 0.0f) {
            // No usable texture mapping: any tangent of the normal will do,
            // the first of its orthonormal basis.
            const float3x3 basis = orthonormal_basis(vertex.normal);
            vertex.tangent = {basis[0].x, basis[1].x, basis[2].x};
        }
        vertex.tangent = unit_or_zero(vertex.tangent);
    }
}

void MeshAsset::sort_triangles_by_submesh(const Vector<uint32_t>& sourceIndices,
                                          const Vector<uint32_t>& triangleSubmesh) {
    const uint32_t triangleCount = sourceIndices.size() / 3;
    const uint32_t submeshCount = submeshes.size();
    indices.resize(3u * triangleCount);
    if (indices.size() != 3u * triangleCount) return;  // refused; already reported
    if (submeshCount == 0) return;

    ScratchScope scratch(memory_globals::get_system_allocator(), uint64_t(submeshCount) * sizeof(uint32_t));
    auto* placed = static_cast<uint32_t*>(scratch.allocator->allocate(uint64_t(submeshCount) * sizeof(uint32_t), 8));
    if (!VORN_ASSERT_MSG(placed != nullptr, "sort_triangles_by_submesh: no memory for the submesh counters.")) return;
    std::fill(placed, placed + submeshCount, 0u);

    for (uint32_t i = 0; i < triangleCount; ++i) {
        const uint32_t s = i < triangleSubmesh.size() ? triangleSubmesh.mData[i] : submeshCount;
        // A submesh index or range the importer got wrong would write outside
        // the index array: leave that triangle out.
        if (!VORN_ASSERT(s < submeshCount)) continue;
        const uint64_t slot = uint64_t(submeshes.mData[s].first) + placed[s];
        if (!VORN_ASSERT(slot < triangleCount)) continue;
        std::copy_n(sourceIndices.data() + 3u * i, 3, indices.data() + 3u * slot);
        ++placed[s];
    }
    scratch.allocator->deallocate(placed);
}

}  // namespace vorn
