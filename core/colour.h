#pragma once
// The sRGB transfer functions and the 2×2 texel averages of mip generation.

#include <cstdint>

#include "core/math_types.h"

namespace vorn {

// c ≤ 0.04045 → c / 12.92, else ((c + 0.055) / 1.055)^2.4. Alpha is copied.
float srgb_to_linear(float c);
float3 srgb_to_linear(float3 c);
float4 srgb_to_linear(float4 c);

// c ≤ 0.0031308 → c · 12.92321, else 1.055 · c^(1/2.4) − 0.055. Alpha is copied.
float linear_to_srgb(float c);
float3 linear_to_srgb(float3 c);
float4 linear_to_srgb(float4 c);

// Per byte: the truncated mean (a + b + c + d) >> 2. Inline and branch-free
// (even and odd bytes summed in 16-bit lanes) so that mip loops vectorise.
inline uint32_t rgba8_average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    constexpr uint32_t kEven = 0x00FF00FFu;
    const uint32_t even = (a & kEven) + (b & kEven) + (c & kEven) + (d & kEven);
    const uint32_t odd = ((a >> 8) & kEven) + ((b >> 8) & kEven) + ((c >> 8) & kEven) + ((d >> 8) & kEven);
    return ((even >> 2) & kEven) | (((odd >> 2) & kEven) << 8);
}
// Averages four sRGB-encoded RGBA8 texels in linear space (alpha averaged as
// stored) and re-encodes the result with rounding.
uint32_t rgba8_srgb_average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

}  // namespace vorn
