#pragma once
// Colours packed into 32-bit words: RGBA8 / RGB8 with R in the lowest byte, and
// the R11G11B10F float format (unsigned, no sign bit, 5-bit exponents).

#include <cstdint>

#include "core/math_types.h"

namespace vorn {

// Each channel becomes int(c · 255 + 0.5) keeping the low 8 bits: R bits 0-7,
// G 8-15, B 16-23, A 24-31. Channels are expected in [0, 1] and are not clamped.
uint32_t float4_to_rgba8(float4 rgba);
// The same for R, G and B; bits 24-31 are 0.
uint32_t float3_to_rgb8(float3 rgb);
// Each byte / 255.
float4 rgba8_to_float4(uint32_t word);
float3 rgb8_to_float3(uint32_t word);

// The byte of an 8-bit factor as vertex colours and GPU records store it:
// trunc(value · 255) modulo 256, so 0.5 stores 127, 1.5 stores 126 and
// negative values wrap too. NaN and values no 64-bit integer holds store 0
// instead of an undefined conversion.
uint32_t float_to_factor8(float value);
// R, G, B, A as four 8-bit factors, R in the low byte.
uint32_t float4_to_factor8x4(float4 rgba);

// Channels are clamped below at 0 (NaN and −0 become 0), converted to half
// precision and their low mantissa bits truncated: R in bits 0-10, G 11-21,
// B 22-31.
uint32_t float3_to_r11g11b10f(float3 rgb);
float3 r11g11b10f_to_float3(uint32_t word);

}  // namespace vorn
