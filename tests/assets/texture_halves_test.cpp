// Float texels narrowed to halves only where halves hold every value, each
// rounded to the nearest half, subnormal halves included, in storage of the
// halves' size.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "assets/texture_halves.h"
#include "core/half.h"
#include "tests/assets/asset_test_fixture.h"

namespace vorn {
namespace {

// Makes float textures for narrow_to_halves; each test frees what it makes with
// destroy_texture_asset.
class TextureHalves : public test::AssetTest {
protected:
    // A 2 x 2 float RGBA texture of these 16 values (repeated as needed).
    TextureAsset* floats(const std::vector<float>& values, EFormat format = EFormat::RGBA32_Float) {
        // Comes from the system allocator, so the caller has to destroy it.
        TextureAsset* texture = create_texture_asset(memory_globals::get_system_allocator());
        texture->mFormat = format;
        texture->mType = ETextureType::Texture2D;
        texture->mWidth = texture->mHeight = 2;
        texture->mDepth = texture->mMips = 1;
        // 2 x 2 texels x 4 channels = 16 floats of 4 bytes, 64 bytes in all. `values` must not be
        // empty, since the modulo below divides by its size.
        texture->mBytes.resize(16 * 4);
        // With a list of 4, i % 4 gives each of the four texels the same channels.
        for (uint32_t i = 0; i < 16; ++i) std::memcpy(texture->mBytes.data() + 4 * i, &values[i % values.size()], 4);
        return texture;
    }
};

// The nearest half of a float the test can tell exactly: every half is a
// float, so search them.
float nearest_half(float value) {
    // Starts from +0, so a value closer to zero than any candidate keeps 0 with no sign.
    float best = 0.0f;
    // Each half bit pattern below 0x7C00 is a finite non-negative half (0x7C00 upward holds
    // infinity and NaN). The value's sign is copied onto each candidate.
    for (uint32_t bits = 0; bits < 0x7C00u; ++bits) {
        const float candidate = std::copysign(half_to_float(uint16_t(bits)), value);
        // The comparison is strict, so on an exact tie the earlier, smaller candidate is kept.
        if (std::fabs(candidate - value) < std::fabs(best - value)) best = candidate;
    }
    return best;
}

TEST_F(TextureHalves, EveryValueHalvesHoldBecomesItsNearestHalf) {
    // The list spans 65504 (the largest finite half), subnormals near the smallest half 2^-24
    // (about 5.96e-8), negative values and values between halves.
    const std::vector<float> values = {0.0f,     1.0f,    0.5f,      1.0f / 3.0f, 65504.0f, -2.5f,  1234.567f, 3.0e-5f,
                                       1.0e-6f,  6.0e-8f, -7.5e-7f,  0.1f,        100.0f,   2048.5f, 1.0e-4f,   40000.0f};
    TextureAsset* texture = floats(values);
    ASSERT_TRUE(narrow_to_halves(texture));
    EXPECT_EQ(texture->mFormat, EFormat::RGBA16_Float);
    EXPECT_EQ(texture->mBytes.size(), 16u * 2);
    // Capacity as well as size must shrink to 32 bytes: the storage is the halves' size, not a
    // float buffer resized.
    EXPECT_EQ(texture->mBytes.capacity(), 16u * 2);
    for (uint32_t i = 0; i < 16; ++i) {
        uint16_t half;
        std::memcpy(&half, texture->mBytes.data() + 2 * i, 2);
        EXPECT_EQ(half_to_float(half), nearest_half(values[i])) << values[i];
    }
    destroy_texture_asset(texture);
}

// Each case must make narrow_to_halves return false and leave the format and the bytes untouched.
// One value past what halves hold refuses the whole texture.
TEST_F(TextureHalves, AValueNoHalfHoldsLeavesTheFloats) {
    struct Case {
        const char* what;
        float value;
        EFormat format;
    };
    // 65520 sits past 65504, and 5.0e-8 is below the smallest half; other cases refuse because of
    // the format, not the value.
    const Case cases[] = {
        {"past the largest half", 65520.0f, EFormat::RGBA32_Float},
        {"below the smallest half", 5.0e-8f, EFormat::RGBA32_Float},
        {"infinite", std::numeric_limits<float>::infinity(), EFormat::RGBA32_Float},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), EFormat::RGBA32_Float},
        {"halves already", 1.0f, EFormat::RGBA16_Float},
        {"8-bit texels", 1.0f, EFormat::RGBA8_UNORM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureAsset* texture = floats({1.0f, 2.0f, c.value, 4.0f}, c.format);
        // A copy of the bytes, compared byte for byte after the refused narrowing.
        const std::vector<uint8_t> before(texture->mBytes.begin(), texture->mBytes.end());
        EXPECT_FALSE(narrow_to_halves(texture));
        EXPECT_EQ(texture->mFormat, c.format);
        EXPECT_EQ(std::vector<uint8_t>(texture->mBytes.begin(), texture->mBytes.end()), before);
        destroy_texture_asset(texture);
    }
}

}  // namespace
}  // namespace vorn
