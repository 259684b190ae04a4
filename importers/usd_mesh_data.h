#pragma once
// One USD mesh prim as plain arrays: what the stage reader hands the mesh
// builder and the polygon triangulation. The arrays are views into memory the
// reader keeps alive for the length of the prim's import; nothing here is
// owned. Lengths are 64-bit because they come straight from the file: every
// count and index in them is untrusted.

#include <cstdint>

#include "core/math_types.h"

namespace vorn {

// How a primvar's values map onto the mesh (the interpolation token).
enum class EUsdInterpolation : uint8_t {
    Constant,     // one value for the whole mesh
    Uniform,      // one value per face
    Varying,      // one value per point
    Vertex,       // one value per point
    FaceVarying,  // one value per face corner
};

struct UsdMeshData {
    const float3* points = nullptr;
    uint64_t pointCount = 0;
    const int32_t* faceVertexCounts = nullptr;
    uint64_t faceCount = 0;
    const int32_t* faceVertexIndices = nullptr;
    uint64_t indexCount = 0;
    // Normals and uvs as their flattened values read: normalCount rows,
    // each the value at the row itself, or for an indexed primvar, the
    // value its index names (row r reads element r % e of value
    // indices[r / e], e the element size). Indices are checked before: each
    // names a value that is there.
    const float3* normals = nullptr;  // empty when unusable
    uint64_t normalCount = 0;
    const int32_t* normalIndices = nullptr;
    uint32_t normalElementSize = 1;
    EUsdInterpolation normalInterpolation = EUsdInterpolation::Vertex;
    const float2* uvs = nullptr;  // empty when the mesh has none
    uint64_t uvCount = 0;
    const int32_t* uvIndices = nullptr;
    uint32_t uvElementSize = 1;
    EUsdInterpolation uvInterpolation = EUsdInterpolation::Vertex;
    double world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};  // row vectors
    double normalMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool flip = false;  // reverse every triangle's winding

    // Point index of face corner fv: a negative index, or one past the point
    // array, reads point 0.
    uint32_t point_index(uint64_t fv) const {
        const int32_t p = faceVertexIndices[fv];
        return p < 0 || uint64_t(p) >= pointCount ? 0u : uint32_t(p);
    }
    // The point at that index; (0, 0, 0) when the mesh has no points at all.
    float3 point(uint32_t index) const { return index < pointCount ? points[index] : float3{}; }
    // The normal and uv of a flattened row below normalCount, uvCount.
    float3 normal_at(uint64_t row) const { return normals[flattened(row, normalIndices, normalElementSize)]; }
    float2 uv_at(uint64_t row) const { return uvs[flattened(row, uvIndices, uvElementSize)]; }

private:
    static uint64_t flattened(uint64_t row, const int32_t* indices, uint32_t elementSize) {
        if (indices == nullptr) return row;
        return uint64_t(indices[row / elementSize]) * elementSize + row % elementSize;
    }
};

}  // namespace vorn
