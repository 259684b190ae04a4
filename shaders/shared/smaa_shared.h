// SMAA 1x: what the edge, blending-weight and neighbourhood-blending shaders
// and the generator of the two lookup textures (tools/smaa_textures.cpp)
// agree on. Subpixel (temporal, multisample) variants and diagonal patterns
// are not used, so the textures have no rows for them.
//
// Edges. The edge texture (RG8) holds per pixel p: R = 1 when p differs from
// its left neighbour (a vertical edge on p's left side), G = 1 when it
// differs from the one above (a horizontal edge on p's top side).
//
// Runs. The weight shader follows an edge on p's top side to the left and
// right (an edge on its left side up and down) while the pixels along it
// have the same edge and no edge crosses it. Two pixels are read per step
// with one bilinear fetch: at kSmaaPairNear of the way from the far pixel of
// the pair to the near one (the one closer to p) along the run, and
// kSmaaPairSide across it, from the row (column) before the edge to p's own.
// The fetched run channel (G for a horizontal run) and crossing channel (R)
// are then sums of the four bits with the weights below, multiples of 1/32
// that a byte holds exactly, each sum naming its four bits.
//
// Search texture (greyscale, kSmaaSearchWidth x kSmaaSearchHeight): how many
// pixels of the last fetched pair still belong to the run, times
// kSmaaSearchScale. Texel (32 * crossing, 32 * run) answers a search towards
// lower coordinates (left, up), the same texel kSmaaSearchDirection to the
// right a search towards higher ones. Sums no four bits make are 0.
//
// Crossing codes. At each end of the run the crossing edges are read with
// one bilinear fetch across it, weight kSmaaCrossingSide on p's side: 4 times
// the value is 0 (none), 1 (an edge on the far side only), 3 (on p's side
// only) or 4 (on both sides).
//
// Area texture (RG of a 24-bit image, kSmaaAreaSize square): for left and
// right crossing codes c1, c2 and distances d1, d2 (pixels from p to the
// run's ends, at most kSmaaMaxDistance) texel (c1 * kSmaaAreaDistances + d1,
// c2 * kSmaaAreaDistances + d2) holds the share of p that the other side's
// colour covers in R and the share of p's neighbour across the edge that
// p's colour covers in G. Those are the areas between the run and its
// revectorised silhouette: the line through the middle of
// a crossing edge (half a pixel to the side the crossing lies on) and the
// middle of the run; an end without a crossing, or with crossings on both
// sides, stays on the edge.
//
// Blend weights (RGBA8): R and G of the top edge's areas, B and A of the
// left edge's. A pixel then moves towards its top neighbour by its own R,
// towards the one below by that one's G, left by its own B and right by its
// right neighbour's A.

#ifndef VORN_SHADERS_SHARED_SMAA_SHARED_H
#define VORN_SHADERS_SHARED_SMAA_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

// Edge detection: luma steps above the threshold are edges, unless a
// neighbouring step is more than this many times larger.
VORN_GPU_CONSTANT(float, kSmaaThreshold) = 0.1f;
VORN_GPU_CONSTANT(float, kSmaaLocalContrastFactor) = 2.0f;

// Pairs fetched in each direction; runs are followed for up to twice as
// many pixels.
VORN_GPU_CONSTANT(uint, kSmaaMaxSearchSteps) = 16u;
VORN_GPU_CONSTANT(uint, kSmaaMaxDistance) = 32u;
VORN_GPU_CONSTANT(uint, kSmaaAreaDistances) = 33u;
VORN_GPU_CONSTANT(uint, kSmaaCrossingCodes) = 5u;
VORN_GPU_CONSTANT(uint, kSmaaAreaSize) = 165u;  // kSmaaCrossingCodes * kSmaaAreaDistances

VORN_GPU_CONSTANT(uint, kSmaaSearchDirection) = 33u;
VORN_GPU_CONSTANT(uint, kSmaaSearchWidth) = 66u;
VORN_GPU_CONSTANT(uint, kSmaaSearchHeight) = 33u;
VORN_GPU_CONSTANT(float, kSmaaSearchScale) = 127.0f;

// Fetch positions: the weight of the near pixel of a pair, of p's row (or
// column) in a pair fetch, and of p's side in a crossing fetch.
VORN_GPU_CONSTANT(float, kSmaaPairNear) = 0.75f;
VORN_GPU_CONSTANT(float, kSmaaPairSide) = 0.875f;
VORN_GPU_CONSTANT(float, kSmaaCrossingSide) = 0.75f;

// A pair fetch in 32nds: the near and far pixel on p's row, then on the row
// before the edge.
VORN_GPU_CONSTANT(uint, kSmaaNearOwn) = 21u;
VORN_GPU_CONSTANT(uint, kSmaaFarOwn) = 7u;
VORN_GPU_CONSTANT(uint, kSmaaNearOther) = 3u;
VORN_GPU_CONSTANT(uint, kSmaaFarOther) = 1u;

// The bits of a pair fetch's sum (in 32nds): 1 near own, 2 far own, 4 near
// other, 8 far other; all ones for a sum no bits make.
VORN_GPU_FUNCTION uint smaa_pair_bits(uint sum) {
    for (uint bits = 0u; bits < 16u; ++bits) {
        uint total = ((bits & 1u) != 0u ? kSmaaNearOwn : 0u) + ((bits & 2u) != 0u ? kSmaaFarOwn : 0u) +
                     ((bits & 4u) != 0u ? kSmaaNearOther : 0u) + ((bits & 8u) != 0u ? kSmaaFarOther : 0u);
        if (total == sum) return bits;
    }
    return 0xFFFFFFFFu;
}

// Pixels of the last pair in the run, searching towards lower coordinates:
// the near pixel when it has the edge, the far one too when it has it as
// well and no crossing edge separates the two (a crossing on the far pixel's
// outer side ends the run after it).
VORN_GPU_FUNCTION uint smaa_search_delta_lower(uint crossingBits, uint runBits) {
    uint d = 0u;
    if ((runBits & 1u) != 0u) d = 1u;
    if (d == 1u && (runBits & 2u) != 0u && (crossingBits & 5u) == 0u) d = 2u;
    return d;
}

// The same towards higher coordinates, where a pixel's crossing edges lie on
// its lower side: the near pixel when it has the edge and nothing crosses
// before it, then the far one likewise.
VORN_GPU_FUNCTION uint smaa_search_delta_higher(uint crossingBits, uint runBits) {
    uint d = 0u;
    if ((runBits & 1u) != 0u && (crossingBits & 5u) == 0u) d = 1u;
    if (d == 1u && (runBits & 2u) != 0u && (crossingBits & 10u) == 0u) d = 2u;
    return d;
}

// The silhouette's offset from the edge at a run's end, in pixels towards
// p's side, for a crossing code.
VORN_GPU_FUNCTION float smaa_crossing_offset(uint code) {
    if (code == 3u) return 0.5f;
    if (code == 1u) return -0.5f;
    return 0.0f;
}

// The texel of the area texture for two crossing codes and two distances.
VORN_GPU_FUNCTION uint2 smaa_area_texel(uint code1, uint code2, uint d1, uint d2) {
    return uint2(code1 * kSmaaAreaDistances + min(d1, kSmaaMaxDistance), code2 * kSmaaAreaDistances + min(d2, kSmaaMaxDistance));
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_SMAA_SHARED_H
