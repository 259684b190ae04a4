#pragma once
// Small scalar helpers: bit counts, sign handling, the logistic function, a
// non-negative remainder and the angle one pixel of a camera spans.

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/bits.h"

namespace vorn {

// Exponent of the smallest power of two ≥ x; 0 for x < 2.
inline uint32_t ceil_log2(uint32_t x) { return x < 2 ? 0u : 32u - count_leading_zeros32(x - 1u); }

inline uint32_t count_set_bits32(uint32_t x) { return uint32_t(std::popcount(x)); }
inline uint32_t count_set_bits64(uint64_t x) { return uint32_t(std::popcount(x)); }

// Bits of a where mask is set, bits of b elsewhere.
inline uint32_t bit_select(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) | (~mask & b); }

// byComparison: |magnitude| when signSource ≥ 0, else −|magnitude| (−0 counts as
// positive, NaN as negative). Otherwise the sign bit of signSource is copied.
inline float copy_sign(bool byComparison, float magnitude, float signSource) {
    if (byComparison) return signSource >= 0.0f ? std::fabs(magnitude) : -std::fabs(magnitude);
    return std::copysign(magnitude, signSource);
}

// byComparison: 1 when x ≥ 0, else −1 (NaN gives −1). Otherwise ±1 from the sign bit.
inline float sign_of(bool byComparison, float x) {
    if (byComparison) return x >= 0.0f ? 1.0f : -1.0f;
    return std::signbit(x) ? -1.0f : 1.0f;
}

// The logistic function 1 / (1 + e^−x); Gaussian-splat opacities are stored through its inverse.
inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// fmod(a, m), moved into [0, m) when negative.
inline float fmod_positive(float a, float m) {
    float r = std::fmod(a, m);
    return r < 0.0f ? r + m : r;
}

// Angle subtended by one pixel for a camera with the given image height,
// vertical field of view (radians) and aspect (width / height).
inline float pixel_spread_angle(uint32_t imageHeight, float fovY, float aspect) {
    return (0.5f / aspect + 0.5f) * std::atan(2.0f * std::tan(fovY * 0.5f) / float(imageHeight));
}

}  // namespace vorn
