#pragma once
// IEEE half precision (sign bit 15, exponent bits 10-14 with bias 15,
// mantissa bits 0-9) as stored in the GPU records and cached texture data.
// Both directions flush subnormals to signed zero, so every half the engine
// writes is zero, normal, infinite or NaN.

#include <cstdint>

namespace vorn {

// Rounds the dropped 13 mantissa bits half-up in magnitude (an exact tie
// always rounds away from zero, and so does 0x0FFF when the kept lowest bit is
// 1). Magnitudes below 2^-14 give signed zero; those that round to 65520 or
// beyond give signed infinity; NaN stays a quiet NaN.
uint16_t float_to_half(float value);

// Exponent 0 reads as signed zero; exponent 31 as infinity or NaN.
float half_to_float(uint16_t half);

}  // namespace vorn
