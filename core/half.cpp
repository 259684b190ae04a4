/*
 * Converts between float and half bit patterns: the sign moves between bit 31 and bit 15, the
 * exponent is rebiased by 112 (127 minus 15) and the mantissa is shifted by 13 bits.
 */
#include "core/half.h"

#include <bit>

namespace vorn {

uint16_t float_to_half(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    const uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent == 255) {
        if (mantissa == 0) return uint16_t(sign | 0x7C00u);
        // Keeps the top ten payload bits and sets the quiet bit 0x0200, so a NaN whose payload
        // sits only in the dropped bits never turns into infinity.
        return uint16_t(sign | 0x7E00u | (mantissa >> 13));
    }
    // A float exponent of 112 or below would give a half exponent of 0 or less, so the value is
    // flushed to signed zero.
    if (exponent <= 112) return uint16_t(sign);

    uint32_t rounded = (mantissa + 0x1000u + ((mantissa >> 13) & 1u)) >> 13;
    uint32_t halfExponent = exponent - 112;
    if (rounded == 0x400u) {
        // The rounding carried out of the mantissa into the exponent.
        rounded = 0;
        halfExponent += 1;
    }
    if (halfExponent >= 31) return uint16_t(sign | 0x7C00u);
    return uint16_t(sign | (halfExponent << 10) | rounded);
}

float half_to_float(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0)
        bits = sign;
    else if (exponent == 31)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    return std::bit_cast<float>(bits);
}

}  // namespace vorn
