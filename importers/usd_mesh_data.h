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
    const float3* normals = nullptr;  // empty when unusable
    uint64_t normalCount = 0;
    EUsdInterpolation normalInterpolation = EUsdInterpolation::Vertex;
    const float2* uvs = nullptr;  // empty when the mesh has none
    uint64_t uvCount = 0;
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
};

}  // namespace vorn
