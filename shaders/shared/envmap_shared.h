// Environment maps for image-based lighting: the conventions the texture
// processor's passes write and the renderer's lighting reads, once for GLSL
// and C++ (the C++ side is the CPU twin the tests check the passes against).
//
// Directions are unit vectors in engine space: Y up, right-handed.
//
// 1. Square maps. The radiance and prefiltered maps are square RGBA16F
//    images, 7 levels (level i is max(1, size >> i) wide), in the equal-area
//    octahedral projection with its pole on +Y: the centre of the square looks
//    up (+Y), the four corners look down (-Y), the edge midpoints look along
//    +X (u = 1), -X (u = 0), +Z (v = 1) and -Z (v = 0). Every texel of a
//    level covers the same solid angle, 4 pi / width^2, so the mean of a level
//    is the mean radiance over the sphere and a 2 x 2 box filter is exact.
//    envmap_direction_to_square and envmap_square_to_direction map between
//    directions and uv in [0, 1]^2 (texel (x, y) has its centre at
//    ((x + 0.5) / w, (y + 0.5) / w); y grows with v). Filtered lookups keep
//    their uv inside the square (envmap_square_uv_inside).
//
// 2. Source images. A lat-long (LongLat) image has longitude along u,
//    u = (atan2(z, x) + pi) / (2 pi), so u = 0.5 looks along +X, and latitude
//    along v from +Y in the first row to -Y in the last, v = acos(y) / pi, as
//    panoramas are authored. A Column image is six square faces stacked
//    vertically in Vulkan's cube order +X, -X, +Y, -Y, +Z, -Z, each face in
//    Vulkan's cube-map orientation (envmap_cube_face_direction).
//
// 3. Prefiltered map. Level 0 is radiance level 0; level i (1..6) is the
//    radiance convolved with the GGX lobe of perceptual roughness i / 6
//    (alpha = roughness^2) seen along its normal (the split-sum
//    approximation, view = normal = reflection). Like the radiance levels,
//    each texel stands for its whole solid angle (the convolution averaged
//    over it), and the estimate is normalised by its own weights, so a
//    constant environment stays constant and every level keeps the radiance
//    mean. Look a roughness up at level envmap_prefilter_level(roughness).
//
// 4. Importance table: 17480 halves (34960 bytes) describing a 128 x 128
//    grid over the square map, built from the radiance level the texture
//    processor records (the one nearest to 128 wide), each grid cell's weight
//    its mean luminance (Rec. 709). The grid is split into 8 x 8 cells of
//    16 x 16 texels, cell c = cy * 8 + cx covering grid texels
//    (cx * 16 .. + 15, cy * 16 .. + 15). All CDFs are inclusive (entry i is
//    the share of entries 0..i, the last exactly 1) and a CDF whose weights
//    sum to zero is uniform. Values below 2^-14 are stored as 0, so the
//    table holds no subnormal halves.
//      [0]       mean luminance of the map (its integral over 4 pi)
//      [1, 8)    0, reserved
//      [8, 72)   CDF over the 64 cells
//      [72 + c * 272, ...) cell c: 16 halves of CDF over its rows, then for
//                each row r 16 halves of CDF over that row's texels
//    envmap_sample_table turns two uniform numbers into a direction and its
//    solid-angle density; envmap_table_pdf gives the density of a direction.
//
// 5. Spherical harmonics: 9 RGB coefficients (27 halves, 54 bytes, RGB of
//    coefficient 0 first), the projection c_k = integral of L(w) Y_k(w) dw of
//    the radiance onto the real orthonormal basis of degree 2 that the engine
//    also uses for splat colours (envmap_sh_basis), with x, y and z the
//    engine-space direction. Radiance in direction w is sum c_k Y_k(w);
//    envmap_sh_irradiance gives the irradiance of a surface with normal n.
//
// GLSL: a shader that samples the table defines how to read one of its
// halves as a float before including this file, for instance
//   #define VORN_ENVMAP_CDF(index) float(cdfBuffer.values[index])

#ifndef VORN_SHADERS_SHARED_ENVMAP_SHARED_H
#define VORN_SHADERS_SHARED_ENVMAP_SHARED_H

#include "shaders/shared/gpu_maths.h"

#ifdef __cplusplus
#include "core/half.h"
#endif

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(float, kEnvMapPi) = 3.14159265358979f;
VORN_GPU_CONSTANT(uint, kEnvMapLevels) = 7u;
// The narrowest source: below it the last of the 7 levels would be less than
// one texel wide.
VORN_GPU_CONSTANT(uint, kEnvMapMinimumSize) = 64u;

VORN_GPU_CONSTANT(uint, kEnvMapTableGrid) = 128u;
VORN_GPU_CONSTANT(uint, kEnvMapTableCellSize) = 16u;
VORN_GPU_CONSTANT(uint, kEnvMapTableCellsPerSide) = 8u;
VORN_GPU_CONSTANT(uint, kEnvMapTableCellCount) = 64u;
VORN_GPU_CONSTANT(uint, kEnvMapTableMeanLuminance) = 0u;
VORN_GPU_CONSTANT(uint, kEnvMapTableCellCdf) = 8u;
VORN_GPU_CONSTANT(uint, kEnvMapTableCells) = 72u;
// One cell: 16 row entries and 16 x 16 texel entries.
VORN_GPU_CONSTANT(uint, kEnvMapTableCellStride) = 272u;
VORN_GPU_CONSTANT(uint, kEnvMapTableHalves) = 17480u;
VORN_GPU_CONSTANT(uint, kEnvMapShCoefficients) = 9u;
// The smallest value the table stores as itself: the least normal half.
VORN_GPU_CONSTANT(float, kEnvMapTableMinimumValue) = 6.103515625e-05f;

// x >= 0 ? 1 : -1, so that points on an axis map to one side of a fold.
VORN_GPU_FUNCTION float envmap_sign(float x) { return x >= 0.0f ? 1.0f : -1.0f; }

VORN_GPU_FUNCTION float2 envmap_direction_to_square(float3 d) {
    float px = abs(d.x);
    float pz = abs(d.z);
    float r = sqrt(max(1.0f - abs(d.y), 0.0f));
    float a = max(px, pz);
    float b = min(px, pz);
    // The azimuth within the quadrant, as a fraction of its quarter turn.
    float phi = a == 0.0f ? 0.0f : atan(b / a) * (2.0f / kEnvMapPi);
    if (px < pz) phi = 1.0f - phi;
    float v = phi * r;
    float u = r - v;
    if (d.y < 0.0f) {
        float folded = u;
        u = 1.0f - v;
        v = 1.0f - folded;
    }
    return float2(envmap_sign(d.x) * u * 0.5f + 0.5f, envmap_sign(d.z) * v * 0.5f + 0.5f);
}

VORN_GPU_FUNCTION float3 envmap_square_to_direction(float2 uv) {
    float u = uv.x * 2.0f - 1.0f;
    float v = uv.y * 2.0f - 1.0f;
    float au = abs(u);
    float av = abs(v);
    float signedDistance = 1.0f - (au + av);
    float r = 1.0f - abs(signedDistance);
    float phi = (r == 0.0f ? 1.0f : (av - au) / r + 1.0f) * (kEnvMapPi / 4.0f);
    float s = r * sqrt(max(2.0f - r * r, 0.0f));
    return float3(envmap_sign(u) * abs(cos(phi)) * s, envmap_sign(signedDistance) * (1.0f - r * r),
                  envmap_sign(v) * abs(sin(phi)) * s);
}

// A square map's uv kept half a texel inside the square at a mip level (the
// coarser of two blended ones), so that filtering never blends across its
// edges: with repeat addressing the texel beyond an edge is the far side of
// the square, while the octahedral fold puts the true neighbour back on the
// same edge.
VORN_GPU_FUNCTION float2 envmap_square_uv_inside(float2 uv, float width0, float lod) {
    float margin = 0.5f / max(width0 / float(1u << uint(ceil(lod))), 1.0f);
    return float2(clamp(uv.x, margin, 1.0f - margin), clamp(uv.y, margin, 1.0f - margin));
}

VORN_GPU_FUNCTION float2 envmap_direction_to_longlat(float3 d) {
    return float2((atan(d.z, d.x) + kEnvMapPi) / (2.0f * kEnvMapPi), acos(clamp(d.y, -1.0f, 1.0f)) / kEnvMapPi);
}

VORN_GPU_FUNCTION float3 envmap_longlat_to_direction(float2 uv) {
    float phi = uv.x * (2.0f * kEnvMapPi) - kEnvMapPi;
    float theta = uv.y * kEnvMapPi;
    return float3(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));
}

// The direction through (s, t) in [0, 1]^2 of a cube face, Vulkan's table
// read backwards: s grows with sc and t with tc of the face's major axis.
VORN_GPU_FUNCTION float3 envmap_cube_face_direction(uint face, float2 st) {
    float sc = st.x * 2.0f - 1.0f;
    float tc = st.y * 2.0f - 1.0f;
    float3 d = float3(-sc, -tc, -1.0f);
    if (face == 0u) d = float3(1.0f, -tc, -sc);
    if (face == 1u) d = float3(-1.0f, -tc, sc);
    if (face == 2u) d = float3(sc, 1.0f, tc);
    if (face == 3u) d = float3(sc, -1.0f, -tc);
    if (face == 4u) d = float3(sc, -tc, 1.0f);
    return normalize(d);
}

// Rec. 709 luminance with negative, NaN and infinite values made harmless.
VORN_GPU_FUNCTION float envmap_luminance(float3 c) {
    float y = c.x * 0.2126f + c.y * 0.7152f + c.z * 0.0722f;
    return y > 0.0f ? min(y, 1.0e30f) : 0.0f;
}

// A CDF value as the table stores it.
VORN_GPU_FUNCTION float envmap_table_value(float value) { return value < kEnvMapTableMinimumValue ? 0.0f : value; }

VORN_GPU_FUNCTION uint envmap_table_cell_base(uint cell) { return kEnvMapTableCells + cell * kEnvMapTableCellStride; }
VORN_GPU_FUNCTION uint envmap_table_row_base(uint cell, uint row) {
    return envmap_table_cell_base(cell) + kEnvMapTableCellSize + row * kEnvMapTableCellSize;
}

VORN_GPU_FUNCTION float envmap_prefilter_roughness(uint level) { return float(level) / 6.0f; }
VORN_GPU_FUNCTION float envmap_prefilter_level(float roughness) { return clamp(roughness, 0.0f, 1.0f) * 6.0f; }

// The real orthonormal SH basis of degree 2, the engine's order and signs.
VORN_GPU_FUNCTION float envmap_sh_basis(uint k, float3 d) {
    if (k == 0u) return 0.2820948f;
    if (k == 1u) return -0.48860252f * d.y;
    if (k == 2u) return 0.48860252f * d.z;
    if (k == 3u) return -0.48860252f * d.x;
    if (k == 4u) return 1.0925485f * d.x * d.y;
    if (k == 5u) return -1.0925485f * d.y * d.z;
    if (k == 6u) return 0.31539157f * (2.0f * d.z * d.z - d.x * d.x - d.y * d.y);
    if (k == 7u) return -1.0925485f * d.x * d.z;
    return 0.54627424f * (d.x * d.x - d.y * d.y);
}

// Irradiance at a surface with unit normal n: the radiance coefficients
// convolved with the clamped cosine (pi, 2 pi / 3, pi / 4 per degree).
VORN_GPU_FUNCTION float3 envmap_sh_irradiance(float3 coefficients[9], float3 n) {
    float3 e = float3(0.0f, 0.0f, 0.0f);
    for (uint k = 0u; k < 9u; ++k) {
        float band = k == 0u ? kEnvMapPi : (k < 4u ? 2.0f * kEnvMapPi / 3.0f : kEnvMapPi / 4.0f);
        e += coefficients[k] * (band * envmap_sh_basis(k, n));
    }
    return e;
}

VORN_GPU_NAMESPACE_END

// Table sampling: reads go through VORN_ENVMAP_CDF(index). In C++ the table
// is a parameter; a shader defines the macro over its own buffer.
#ifdef __cplusplus
namespace vorn::gpu {
struct EnvMapTable {
    const half* halves;
};
}  // namespace vorn::gpu
#define VORN_ENVMAP_TABLE_PARAM EnvMapTable table,
#define VORN_ENVMAP_TABLE_ARG table,
#define VORN_ENVMAP_TABLE_READ(index) half_to_float(table.halves[index])
#elif defined(VORN_ENVMAP_CDF)
#define VORN_ENVMAP_TABLE_PARAM
#define VORN_ENVMAP_TABLE_ARG
#define VORN_ENVMAP_TABLE_READ(index) VORN_ENVMAP_CDF(index)
#endif

#ifdef VORN_ENVMAP_TABLE_READ

VORN_GPU_NAMESPACE_BEGIN

struct EnvMapTableSample {
    float3 direction;
    // Solid-angle density; 0 only where the table gives the direction no weight.
    float pdf;
};

// Entry i of count CDF entries from first where u < cdf[i] (the last when
// rounding leaves u above every entry), with u rescaled to [0, 1) inside that
// entry and the entry's probability.
struct EnvMapCdfPick {
    uint index;
    float u;
    float probability;
};

VORN_GPU_FUNCTION EnvMapCdfPick envmap_cdf_pick(VORN_ENVMAP_TABLE_PARAM uint first, uint count, float u) {
    uint low = 0u;
    uint high = count - 1u;
    while (low < high) {
        uint middle = (low + high) / 2u;
        if (u < VORN_ENVMAP_TABLE_READ(first + middle))
            high = middle;
        else
            low = middle + 1u;
    }
    float below = low == 0u ? 0.0f : VORN_ENVMAP_TABLE_READ(first + low - 1u);
    float probability = VORN_ENVMAP_TABLE_READ(first + low) - below;
    float rescaled = probability > 0.0f ? clamp((u - below) / probability, 0.0f, 0.99999994f) : 0.5f;
    return EnvMapCdfPick(low, rescaled, probability);
}

// The probability of entry i of a CDF.
VORN_GPU_FUNCTION float envmap_cdf_probability(VORN_ENVMAP_TABLE_PARAM uint first, uint i) {
    float below = i == 0u ? 0.0f : VORN_ENVMAP_TABLE_READ(first + i - 1u);
    return VORN_ENVMAP_TABLE_READ(first + i) - below;
}

// Grid texels per steradian: the density of a uniformly chosen texel.
VORN_GPU_CONSTANT(float, kEnvMapTableTexelDensity) = 16384.0f / (4.0f * kEnvMapPi);

// u0 picks the cell, then (rescaled) the row and the position within the
// texel along v; u1 picks the texel in the row, then the position along u.
// The cells are picked by the CDF of 64 entries at cellCdf, the table's own
// at kEnvMapTableCellCdf or one that reweights its cells (the fast path
// tracer's per tile, read through the same macro).
VORN_GPU_FUNCTION EnvMapTableSample envmap_sample_table_cells(VORN_ENVMAP_TABLE_PARAM uint cellCdf, float2 u) {
    EnvMapCdfPick cell = envmap_cdf_pick(VORN_ENVMAP_TABLE_ARG cellCdf, kEnvMapTableCellCount, u.x);
    EnvMapCdfPick row = envmap_cdf_pick(VORN_ENVMAP_TABLE_ARG envmap_table_cell_base(cell.index), kEnvMapTableCellSize, cell.u);
    EnvMapCdfPick column =
        envmap_cdf_pick(VORN_ENVMAP_TABLE_ARG envmap_table_row_base(cell.index, row.index), kEnvMapTableCellSize, u.y);
    uint gx = (cell.index % kEnvMapTableCellsPerSide) * kEnvMapTableCellSize + column.index;
    uint gy = (cell.index / kEnvMapTableCellsPerSide) * kEnvMapTableCellSize + row.index;
    float2 uv = float2((float(gx) + column.u) / float(kEnvMapTableGrid), (float(gy) + row.u) / float(kEnvMapTableGrid));
    float pdf = cell.probability * row.probability * column.probability * kEnvMapTableTexelDensity;
    return EnvMapTableSample(envmap_square_to_direction(uv), pdf);
}

VORN_GPU_FUNCTION EnvMapTableSample envmap_sample_table(VORN_ENVMAP_TABLE_PARAM float2 u) {
    return envmap_sample_table_cells(VORN_ENVMAP_TABLE_ARG kEnvMapTableCellCdf, u);
}

// The density of a direction when the cells are picked by the CDF at cellCdf.
VORN_GPU_FUNCTION float envmap_table_cells_pdf(VORN_ENVMAP_TABLE_PARAM uint cellCdf, float3 direction) {
    float2 uv = envmap_direction_to_square(direction);
    uint gx = min(uint(max(uv.x, 0.0f) * float(kEnvMapTableGrid)), kEnvMapTableGrid - 1u);
    uint gy = min(uint(max(uv.y, 0.0f) * float(kEnvMapTableGrid)), kEnvMapTableGrid - 1u);
    uint cell = (gy / kEnvMapTableCellSize) * kEnvMapTableCellsPerSide + gx / kEnvMapTableCellSize;
    uint row = gy % kEnvMapTableCellSize;
    uint column = gx % kEnvMapTableCellSize;
    return envmap_cdf_probability(VORN_ENVMAP_TABLE_ARG cellCdf, cell) *
           envmap_cdf_probability(VORN_ENVMAP_TABLE_ARG envmap_table_cell_base(cell), row) *
           envmap_cdf_probability(VORN_ENVMAP_TABLE_ARG envmap_table_row_base(cell, row), column) * kEnvMapTableTexelDensity;
}

VORN_GPU_FUNCTION float envmap_table_pdf(VORN_ENVMAP_TABLE_PARAM float3 direction) {
    return envmap_table_cells_pdf(VORN_ENVMAP_TABLE_ARG kEnvMapTableCellCdf, direction);
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_ENVMAP_TABLE_READ

#endif  // VORN_SHADERS_SHARED_ENVMAP_SHARED_H
