// The low-discrepancy blue-noise sampler: how one sample value is formed from
// the three tables, written once for the CPU (LDBN::sample, assets/ldbn.h)
// and for the shaders (ldbn_sample below).
//
// The tables:
// - "_Rank1Buffer": 4096 samples x 10 dimensions of a rank-1 lattice, floats,
//   sample-major (sample s, dimension d at s * 10 + d). Every value is a
//   multiple of 1/4096, and the first 2^k samples of a dimension are exactly
//   the multiples of 2^-k, so any power-of-two prefix is stratified.
// - "_ScramblingKeyBuffer": one 128 x 128 tile of two u32 keys per pixel, the
//   tile of the sample count the camera renders with (LDBN::spp_to_table_index
//   picks it). The keys are blue noise: neighbouring pixels shift the same
//   sample by very different amounts, so the error of a few samples per pixel
//   is high-frequency and filters away.
// - "_LDBNOffsetBuffer": 128 random u32, one tile offset per dimension pair,
//   so different dimensions see the tile at unrelated positions.
//
// A sample (pixel x, y; sample index i; dimension d):
//   s   = i mod 4096, scrambled by d / 10 for d > 9 (dimensions beyond the
//         lattice's ten reuse them with the samples permuted);
//   r   = rank1[s * 10 + d mod 10];
//   key = keys[pixel (x + offsets[d & 126], y + offsets[(d & 126) + 1]) of the
//         tile, key d & 1];
//   value = (key * 2^-32 + r) mod 1, in single precision.
// Dimensions 2j and 2j + 1 share one tile position and read the two keys of
// that pixel; the lattice pairs (0, 1), (2, 3) ... (8, 9) are chosen to be
// well spread in 2D, so those pairs are the ones to use for 2D decisions.
//
// GLSL: define the binding numbers before including this file when the
// defaults clash with the shader's own bindings:
//   #define VORN_LDBN_SET 0
//   #define VORN_LDBN_RANK1_BINDING 10
//   #define VORN_LDBN_KEY_BINDING 11
//   #define VORN_LDBN_OFFSET_BINDING 12
//   #include "shaders/shared/ldbn_shared.h"
//   ... float u = ldbn_sample(pixel.x, pixel.y, sampleIndex, dimension);

#ifndef VORN_SHADERS_SHARED_LDBN_SHARED_H
#define VORN_SHADERS_SHARED_LDBN_SHARED_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kLdbnRank1Samples) = 4096u;
VORN_GPU_CONSTANT(uint, kLdbnRank1Dimensions) = 10u;
VORN_GPU_CONSTANT(uint, kLdbnRank1Count) = 40960u;
VORN_GPU_CONSTANT(uint, kLdbnTileSize) = 128u;
VORN_GPU_CONSTANT(uint, kLdbnKeysPerPixel) = 2u;
// u32 keys of one table: 128 x 128 pixels x 2.
VORN_GPU_CONSTANT(uint, kLdbnKeysPerTable) = 32768u;
VORN_GPU_CONSTANT(uint, kLdbnTableCount) = 9u;
VORN_GPU_CONSTANT(uint, kLdbnOffsetCount) = 128u;
// Exactly 2^-32: a key as a fraction of the whole turn.
VORN_GPU_CONSTANT(float, kLdbnKeyScale) = 1.0 / 4294967296.0;

// The lattice sample a sample index stands for in dimension d.
VORN_GPU_FUNCTION uint ldbn_scrambled_index(uint sampleIndex, uint dimension) {
    if (dimension > 9u) {
        uint h = (dimension / 10u) * 0x9E3779B1u;
        return (sampleIndex ^ h ^ (h >> 16u)) & 4095u;
    }
    return sampleIndex & 4095u;
}

VORN_GPU_FUNCTION uint ldbn_rank1_index(uint sampleIndex, uint dimension) {
    return ldbn_scrambled_index(sampleIndex, dimension) * 10u + dimension % 10u;
}

// The first of the dimension's two offsets (the tile shift in x; y follows).
VORN_GPU_FUNCTION uint ldbn_offset_index(uint dimension) { return dimension & 126u; }

// The key of a pixel within one table, the tile shifted by (offsetX, offsetY).
VORN_GPU_FUNCTION uint ldbn_key_index(uint x, uint y, uint dimension, uint offsetX, uint offsetY) {
    return 2u * ((((x + offsetX) & 127u) << 7u) + ((y + offsetY) & 127u)) + (dimension & 1u);
}

// key * 2^-32 + r before the wrap into [0, 1): the product is exact, so a
// fused multiply-add gives the same bits as two operations.
VORN_GPU_FUNCTION float ldbn_unwrapped(uint key, float rank1) { return float(key) * kLdbnKeyScale + rank1; }

VORN_GPU_NAMESPACE_END

#ifndef __cplusplus

#ifndef VORN_LDBN_SET
#define VORN_LDBN_SET 0
#endif
#ifndef VORN_LDBN_RANK1_BINDING
#define VORN_LDBN_RANK1_BINDING 10
#endif
#ifndef VORN_LDBN_KEY_BINDING
#define VORN_LDBN_KEY_BINDING 11
#endif
#ifndef VORN_LDBN_OFFSET_BINDING
#define VORN_LDBN_OFFSET_BINDING 12
#endif

layout(set = VORN_LDBN_SET, binding = VORN_LDBN_RANK1_BINDING) readonly buffer _Rank1Buffer {
    float values[];
} ldbnRank1;
layout(set = VORN_LDBN_SET, binding = VORN_LDBN_KEY_BINDING) readonly buffer _ScramblingKeyBuffer {
    uint values[];
} ldbnKeys;
layout(set = VORN_LDBN_SET, binding = VORN_LDBN_OFFSET_BINDING) readonly buffer _LDBNOffsetBuffer {
    uint values[];
} ldbnOffsets;

// LDBN::sample of the bound key table, bit for bit: mod(v, 1.0) is v - floor(v),
// exact for the non-negative values the tables give.
float ldbn_sample(uint x, uint y, uint sampleIndex, uint dimension) {
    uint e = ldbn_offset_index(dimension);
    float r = ldbnRank1.values[ldbn_rank1_index(sampleIndex, dimension)];
    uint key = ldbnKeys.values[ldbn_key_index(x, y, dimension, ldbnOffsets.values[e], ldbnOffsets.values[e + 1u])];
    return mod(ldbn_unwrapped(key, r), 1.0);
}

#endif  // !__cplusplus

#endif  // VORN_SHADERS_SHARED_LDBN_SHARED_H
