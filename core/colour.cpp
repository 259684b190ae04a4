/*
 * Converts between sRGB-encoded and linear values one channel at a time, leaving alpha as it is.
 * It also averages four packed RGBA8 colours in linear light.
 */
#include "core/colour.h"

#include <cmath>

#include "core/colour_packing.h"
#include "core/vector_math.h"

namespace vorn {

// The standard sRGB decode: a linear segment below 0.04045 and a 2.4 power above it.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float3 srgb_to_linear(float3 c) { return {srgb_to_linear(c.x), srgb_to_linear(c.y), srgb_to_linear(c.z)}; }
// Alpha is not gamma-encoded, so it passes through unchanged.
float4 srgb_to_linear(float4 c) { return {srgb_to_linear(c.x), srgb_to_linear(c.y), srgb_to_linear(c.z), c.w}; }

// The linear segment's slope is 12.92321, the value at which the two segments meet.
float linear_to_srgb(float c) { return c <= 0.0031308f ? c * 12.92321f : 1.055f * std::pow(c, 0.41666666f) - 0.055f; }
float3 linear_to_srgb(float3 c) { return {linear_to_srgb(c.x), linear_to_srgb(c.y), linear_to_srgb(c.z)}; }
float4 linear_to_srgb(float4 c) { return {linear_to_srgb(c.x), linear_to_srgb(c.y), linear_to_srgb(c.z), c.w}; }

uint32_t rgba8_srgb_average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // The average is taken in linear light. Two black and two white pixels give linear 0.5, which
    // encodes to about 0.735 rather than 0.5. Alpha is averaged directly.
    const float4 sum = srgb_to_linear(rgba8_to_float4(a)) + srgb_to_linear(rgba8_to_float4(b)) +
                       srgb_to_linear(rgba8_to_float4(c)) + srgb_to_linear(rgba8_to_float4(d));
    return float4_to_rgba8(linear_to_srgb(sum * 0.25f));
}

}  // namespace vorn
