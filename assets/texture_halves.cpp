#include "assets/texture_halves.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace vorn {

namespace {

constexpr float kLargestHalf = 65504.0f;
constexpr float kSmallestHalf = 5.9604645e-8f;  // 2^-24

bool fits_a_half(float value) {
    const float magnitude = std::fabs(value);
    return magnitude <= kLargestHalf && (magnitude == 0.0f || magnitude >= kSmallestHalf);
}

// Round to nearest even, subnormal halves included (the values fits_a_half
// lets through never overflow).
uint16_t to_half(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = int32_t((bits >> 23) & 0xFFu) - 127;
    uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent < -24 || (bits & 0x7FFFFFFFu) == 0) return uint16_t(sign);
    if (exponent < -14) {
        // Subnormal: the implicit bit joins the mantissa, shifted down.
        mantissa |= 0x800000u;
        const uint32_t shift = uint32_t(-exponent - 14 + 13);
        const uint32_t half = 1u << (shift - 1);
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        uint32_t result = mantissa >> shift;
        if (rest > half || (rest == half && (result & 1u))) ++result;
        return uint16_t(sign | result);
    }
    uint32_t result = uint32_t(exponent + 15) << 10 | mantissa >> 13;
    const uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1u))) ++result;
    return uint16_t(sign | result);
}

}  // namespace

bool narrow_to_halves(TextureAsset* texture) {
    if (texture == nullptr || texture->mFormat != EFormat::RGBA32_Float || texture->mBytes.mData == nullptr) return false;
    const uint64_t count = texture->mBytes.size() / 4;
    const float* floats = reinterpret_cast<const float*>(texture->mBytes.mData);
    bool fits = true;
    const int64_t n = int64_t(count);
#pragma omp parallel for schedule(static) reduction(&& : fits)
    for (int64_t i = 0; i < n; ++i) fits = fits && fits_a_half(floats[i]);
    if (!fits) return false;
    // In place, front to back: half i is written over bytes that float i/2
    // held, which has been read already.
    uint8_t* bytes = texture->mBytes.mData;
    for (uint64_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, bytes + 4 * i, 4);
        const uint16_t half = to_half(value);
        std::memcpy(bytes + 2 * i, &half, 2);
    }
    // The storage shrinks where it lies; a shrink the allocator refuses
    // leaves the halves in the larger block.
    const uint32_t halfBytes = uint32_t(count * 2);
    Allocator* allocator = texture->mBytes.allocator();
    void* shrunk = allocator->reallocate(bytes, halfBytes, 8);
    if (shrunk != nullptr) {
        texture->mBytes.mData = nullptr;
        texture->mBytes.mSize = 0;
        texture->mBytes.mCapacity = 0;
        texture->mBytes.adopt(static_cast<uint8_t*>(shrunk), halfBytes);
    } else {
        texture->mBytes.mSize = halfBytes;
    }
    texture->mFormat = EFormat::RGBA16_Float;
    return true;
}

}  // namespace vorn
