/*
 * Converts colours between float vectors and packed 32-bit words. The 8-bit paths round
 * (channel_to_byte) or truncate (float_to_factor8), and each keeps only the low byte, so an
 * out-of-range value wraps instead of spilling into the next channel. The R11G11B10F path goes
 * through half precision and drops low mantissa bits.
 */
#include "core/colour_packing.h"

#include <cmath>

#include "core/half.h"

namespace vorn {

namespace {

uint32_t channel_to_byte(float c) {
    // Adding 0.5 and then truncating rounds a non-negative channel to nearest: 1.0 gives 255.5,
    // stored as 255, and 0.5 gives 128.0, stored as 128.
    const float scaled = c * 255.0f + 0.5f;
    // Values outside the int range (and NaN) are outside the contract; they
    // give what the hardware conversion gives, 0x80000000, instead of
    // undefined behaviour.
    const int32_t truncated = scaled > -2147483648.0f && scaled < 2147483648.0f ? int32_t(scaled) : INT32_MIN;
    return uint32_t(truncated) & 0xFFu;
}

float byte_to_channel(uint32_t word, uint32_t shift) { return float((word >> shift) & 0xFFu) / 255.0f; }

float clamp_non_negative(float c) { return c > 0.0f ? c : 0.0f; }

}  // namespace

uint32_t float4_to_rgba8(float4 rgba) {
    return channel_to_byte(rgba.x) | (channel_to_byte(rgba.y) << 8) | (channel_to_byte(rgba.z) << 16) |
           (channel_to_byte(rgba.w) << 24);
}

uint32_t float3_to_rgb8(float3 rgb) {
    return channel_to_byte(rgb.x) | (channel_to_byte(rgb.y) << 8) | (channel_to_byte(rgb.z) << 16);
}

uint32_t float_to_factor8(float value) {
    const float scaled = value * 255.0f;
    // The bound lies below 2^63, so the int64 conversion below is always defined, and NaN fails
    // the comparison and lands here; −0.5 gives −127.5, truncated to −127, stored as 129.
    if (!(std::fabs(scaled) < 9.0e18f)) return 0;
    return uint32_t(int64_t(scaled)) & 0xFFu;
}

uint32_t float4_to_factor8x4(float4 rgba) {
    return float_to_factor8(rgba.x) | float_to_factor8(rgba.y) << 8 | float_to_factor8(rgba.z) << 16 |
           float_to_factor8(rgba.w) << 24;
}

float4 rgba8_to_float4(uint32_t word) {
    return {byte_to_channel(word, 0), byte_to_channel(word, 8), byte_to_channel(word, 16), byte_to_channel(word, 24)};
}

float3 rgb8_to_float3(uint32_t word) { return {byte_to_channel(word, 0), byte_to_channel(word, 8), byte_to_channel(word, 16)}; }

uint32_t float3_to_r11g11b10f(float3 rgb) {
    const uint32_t r = float_to_half(clamp_non_negative(rgb.x));
    const uint32_t g = float_to_half(clamp_non_negative(rgb.y));
    const uint32_t b = float_to_half(clamp_non_negative(rgb.z));
    // A half that is clamped non-negative has a zero sign bit, so >>4 keeps its 5-bit exponent and
    // top 6 mantissa bits, and >>5 keeps the exponent and top 5; 1.0 is half 0x3C00 and packs as
    // 0x3C0 in R.
    return ((r >> 4) & 0x7FFu) | (((g >> 4) & 0x7FFu) << 11) | ((b >> 5) << 22);
}

float3 r11g11b10f_to_float3(uint32_t word) {
    return {
        half_to_float(uint16_t((word & 0x7FFu) << 4)),
        half_to_float(uint16_t(((word >> 11) & 0x7FFu) << 4)),
        half_to_float(uint16_t((word >> 22) << 5)),
    };
}

}  // namespace vorn
