/*
 * Implements TextureAsset's texel reads and writes, its bilinear sampling, its allocation and the
 * byte size of each texel format it handles. Both samplers turn uv into texel coordinates, pick
 * four neighbours, fetch each through load_f4 and mix them with blend. load_f4 converts the stored
 * format to float4, decoding sRGB; store is the reverse conversion. load_f4, store and texel_size
 * each switch on the format and share one index formula, so a format added to one switch needs
 * adding to all three.
 */
#include "assets/texture_asset.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

#include "core/colour.h"
#include "core/colour_packing.h"
#include "core/half.h"
#include "core/log.h"

namespace vorn {

namespace {

// Written as a(1 - t) + bt so that t = 1 gives b exactly.
float4 lerp4(float4 a, float4 b, float t) {
    return {a.x * (1.0f - t) + b.x * t, a.y * (1.0f - t) + b.y * t, a.z * (1.0f - t) + b.z * t,
            a.w * (1.0f - t) + b.w * t};
}

// Mixes along x on both rows first, then between the two rows along y.
float4 blend(float4 t00, float4 t10, float4 t01, float4 t11, float fx, float fy) {
    return lerp4(lerp4(t00, t10, fx), lerp4(t01, t11, fx), fy);
}

// floor(v) as an int32, saturating instead of overflowing for huge or
// non-finite coordinates.
int32_t floor_to_i32(float v) {
    const float f = std::floor(v);
    if (!(f > -2147483648.0f)) return INT32_MIN;  // NaN included
    if (f >= 2147483648.0f) return INT32_MAX;
    return int32_t(f);
}

}  // namespace

// The allocator is passed twice: once to place the record and once to become the record's own,
// which destroy_texture_asset frees it through.
TextureAsset* create_texture_asset(Allocator* allocator) { return make_new<TextureAsset>(allocator, allocator); }

void destroy_texture_asset(TextureAsset* texture) {
    if (texture == nullptr) return;
    make_delete(texture->allocator(), texture);
}

uint32_t texel_size(EFormat format) {
    switch (format) {
        case EFormat::RGBA8_UNORM:
        case EFormat::RGBA8_SRGB: return 4;
        case EFormat::RGBA16_Float: return 8;
        case EFormat::RGBA32_Float: return 16;
        default: return 0;
    }
}

// Worked case: a = -3, b = 4 gives -3 % 4 = -3, then 4 + -3 = 1, then 1 % 4 = 1.
int32_t positive_mod(int32_t a, int32_t b) {
    // In 64 bits: b + a % b must not overflow for a, b near INT32_MAX.
    return int32_t((int64_t(b) + a % b) % b);
}

float4 TextureAsset::load_f4(uint32_t x, uint32_t y, uint32_t z) const {
    const uint32_t index = x + (y + z * mHeight) * mWidth;
    // The index is 32-bit, but the offset is widened to 64 bits before scaling by the texel size.
    // An unhandled format has size 0, so the pointer stays at mData before the assertion.
    const uint8_t* texel = mBytes.mData + uint64_t(index) * texel_size(mFormat);
    switch (mFormat) {
        case EFormat::RGBA8_UNORM:
        case EFormat::RGBA8_SRGB: {
            uint32_t word;
            std::memcpy(&word, texel, 4);
            float4 value = rgba8_to_float4(word);
            return mFormat == EFormat::RGBA8_SRGB ? srgb_to_linear(value) : value;
        }
        case EFormat::RGBA16_Float: {
            uint16_t halves[4];
            std::memcpy(halves, texel, 8);
            return {half_to_float(halves[0]), half_to_float(halves[1]), half_to_float(halves[2]),
                    half_to_float(halves[3])};
        }
        case EFormat::RGBA32_Float: {
            float4 value;
            std::memcpy(&value, texel, 16);
            return value;
        }
        default:
            VORN_ASSERT_FAIL("Texture Asset: Unsupported texture format for load_f4.");
            return {};
    }
}

void TextureAsset::store(float4 value, uint32_t x, uint32_t y, uint32_t z) {
    const uint32_t index = x + (y + z * mHeight) * mWidth;
    uint8_t* texel = mBytes.mData + uint64_t(index) * texel_size(mFormat);
    switch (mFormat) {
        case EFormat::RGBA8_UNORM:
        case EFormat::RGBA8_SRGB: {
            // sRGB is encoded before packing, the reverse of load_f4's decode, so a store followed
            // by a load returns the linear value up to 8-bit rounding.
            const uint32_t word =
                float4_to_rgba8(mFormat == EFormat::RGBA8_SRGB ? linear_to_srgb(value) : value);
            std::memcpy(texel, &word, 4);
            return;
        }
        case EFormat::RGBA16_Float: {
            const uint16_t halves[4] = {float_to_half(value.x), float_to_half(value.y), float_to_half(value.z),
                                        float_to_half(value.w)};
            std::memcpy(texel, halves, 8);
            return;
        }
        case EFormat::RGBA32_Float: std::memcpy(texel, &value, 16); return;
        default: VORN_ASSERT_FAIL("Texture Asset: Unsupported texture format for store."); return;
    }
}

float4 TextureAsset::sample_bilinear_wrap(float2 uv) const {
    if (mWidth == 0 || mHeight == 0) return {};
    // Subtracting 0.5 puts texel centres at half-integers. Width 4 and uv.x 0 give x -0.5 and x0
    // -1, which wraps to xa 3 and xb 0 with fx 0.5: an even mix of the last and first columns.
    const float x = uv.x * float(mWidth) - 0.5f;
    const float y = uv.y * float(mHeight) - 0.5f;
    const float fx = x - std::floor(x);
    const float fy = y - std::floor(y);
    const int32_t x0 = floor_to_i32(x);
    const int32_t y0 = floor_to_i32(y);
    const int32_t w = int32_t(mWidth);
    const int32_t h = int32_t(mHeight);
    const uint32_t xa = uint32_t(positive_mod(x0, w));
    const uint32_t xb = (xa + 1) % mWidth;  // positive_mod(x0 + 1, w) without overflowing at INT32_MAX
    const uint32_t ya = uint32_t(positive_mod(y0, h));
    const uint32_t yb = (ya + 1) % mHeight;
    return blend(load_f4(xa, ya, 0), load_f4(xb, ya, 0), load_f4(xa, yb, 0), load_f4(xb, yb, 0), fx, fy);
}

float4 TextureAsset::sample_bilinear_clamp(float2 uv) const {
    if (mWidth == 0 || mHeight == 0) return {};
    const float x = uv.x * float(mWidth);
    const float y = uv.y * float(mHeight);
    // Width 4 and uv.x 0.5 give x 2.0, x0 2, x1 3 and fx 0, so texel 2 alone. Width 1 makes x0 and
    // x1 both 0.
    const uint32_t lastCellX = mWidth >= 2 ? mWidth - 2 : 0;
    const uint32_t lastCellY = mHeight >= 2 ? mHeight - 2 : 0;
    const uint32_t x0 = std::min(uint32_t(floor_to_i32(x)), lastCellX);
    const uint32_t y0 = std::min(uint32_t(floor_to_i32(y)), lastCellY);
    const uint32_t x1 = std::min(x0 + 1, mWidth - 1);
    const uint32_t y1 = std::min(y0 + 1, mHeight - 1);
    const float fx = x - std::floor(x);
    const float fy = y - std::floor(y);
    return blend(load_f4(x0, y0, 0), load_f4(x1, y0, 0), load_f4(x0, y1, 0), load_f4(x1, y1, 0), fx, fy);
}

}  // namespace vorn
