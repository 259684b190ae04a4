/*
 * Tests the texture record: creation and destruction through a counting allocator, texel sizes per
 * format, store and load conversions for the four texel formats, the logged refusal of other
 * formats, positive_mod, and bilinear sampling with wrap and clamp addressing. Most tests build
 * records through make and hand them to keep. TearDown then destroys every kept record before it
 * checks that the allocator holds nothing, so each made record must pass through keep or be
 * destroyed by the test itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "assets/texture_asset.h"
#include "core/half.h"
#include "core/memory_globals.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn::test {
namespace {

// Fixture whose records come from one counting allocator, so any byte buffer or record left alive
// fails TearDown's leak check.
class TextureRecord : public ::testing::Test {
protected:
    // A w × h × depth record of one level, its bytes zeroed.
    TextureAsset* make(EFormat format, uint32_t w, uint32_t h, uint32_t depth = 1) {
        TextureAsset* t = create_texture_asset(&mAllocator);
        t->mFormat = format;
        t->mType = ETextureType::Texture2D;
        t->mWidth = w;
        t->mHeight = h;
        t->mDepth = depth;
        t->mMips = 1;
        // Formats whose texel_size is 0 still get 4 bytes a texel, so even unsupported formats
        // have a readable buffer; RGBA32_Float 3 × 2 × 2 gets 3 * 2 * 2 * 16 = 192 bytes.
        t->mBytes.resize(w * h * depth * (texel_size(format) ? texel_size(format) : 4));
        return t;
    }
    void TearDown() override {
        // Destroying before counting is required, since each kept record still holds two live
        // allocations until here.
        for (TextureAsset* t : mMade) destroy_texture_asset(t);
        EXPECT_EQ(mAllocator.live_count(), 0u);
    }
    TextureAsset* keep(TextureAsset* t) {
        mMade.push_back(t);
        return t;
    }

    CountingAllocator mAllocator;
    std::vector<TextureAsset*> mMade;
};

TEST_F(TextureRecord, StartsUnsetAndReleasesItsBytesAndItselfThroughItsAllocator) {
    TextureAsset* t = create_texture_asset(&mAllocator);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->allocator(), &mAllocator);
    EXPECT_EQ(t->mFormat, EFormat::Undefined);
    EXPECT_EQ(t->mType, ETextureType::Unknown);
    EXPECT_EQ(t->mWidth + t->mHeight + t->mDepth + t->mMips, 0u);
    EXPECT_EQ(t->mBytes.mSize, 0u);
    EXPECT_EQ(t->mBytes.allocator(), &mAllocator);
    t->mBytes.resize(100);
    // One allocation is the record itself and one is its resized byte buffer.
    EXPECT_EQ(mAllocator.live_count(), 2u);
    destroy_texture_asset(t);
    // Destroying a null record must be a no-op, not a crash.
    destroy_texture_asset(nullptr);
}

TEST_F(TextureRecord, TexelSizesOfTheFourTexelFormats) {
    EXPECT_EQ(texel_size(EFormat::RGBA8_UNORM), 4u);
    EXPECT_EQ(texel_size(EFormat::RGBA8_SRGB), 4u);
    EXPECT_EQ(texel_size(EFormat::RGBA16_Float), 8u);
    EXPECT_EQ(texel_size(EFormat::RGBA32_Float), 16u);
    // Single-channel, block-compressed and undefined formats all report 0 texel bytes.
    for (EFormat other : {EFormat::R8_UNORM, EFormat::R32_Float, EFormat::BC1_RGBA_UNORM, EFormat::Undefined}) {
        EXPECT_EQ(texel_size(other), 0u) << uint32_t(other);
    }
}

TEST_F(TextureRecord, StoreThenLoadPerFormat) {
    const float4 value = {0.5f, 0.25f, 1.0f, 0.75f};
    TextureAsset* f32 = keep(make(EFormat::RGBA32_Float, 3, 2, 2));
    // Each value is exact in 32-bit floats, including ones a half cannot hold (65504.5, 1e-20), so
    // the round trip must compare equal.
    f32->store({1.0e-20f, -3.5f, 65504.5f, 0.1f}, 2, 1, 1);
    EXPECT_EQ(f32->load_f4(2, 1, 1), (float4{1.0e-20f, -3.5f, 65504.5f, 0.1f})) << "format 43 is exact";
    // Texel (2, 1, 1) of a 3 × 2 record is element 2 + (1 + 1 * 2) * 3 = 11.
    float stored;
    // Element 11 at 16 bytes a texel starts at byte 176, and the green float sits 4 bytes in, at
    // 180.
    std::memcpy(&stored, f32->mBytes.mData + 11 * 16 + 4, 4);
    EXPECT_EQ(stored, -3.5f);

    TextureAsset* unorm = keep(make(EFormat::RGBA8_UNORM, 2, 2));
    unorm->store(value, 1, 1, 0);
    // Texel (1, 1) of a 2-wide record is element 3, bytes 12 to 15; 0.25 * 255 + 0.5 = 64.25 gives
    // 64 and 1.0 gives 255.
    EXPECT_EQ(unorm->mBytes.mData[12], 128) << "int(0.5 * 255 + 0.5)";
    EXPECT_EQ(unorm->mBytes.mData[13], 64);
    EXPECT_EQ(unorm->mBytes.mData[14], 255);
    // Loading divides the stored byte by 255, so 0.5 comes back as 128 / 255 rather than exactly
    // 0.5.
    EXPECT_FLOAT_EQ(unorm->load_f4(1, 1, 0).x, 128.0f / 255.0f);

    TextureAsset* srgb = keep(make(EFormat::RGBA8_SRGB, 2, 2));
    srgb->store(value, 0, 1, 0);
    const float4 back = srgb->load_f4(0, 1, 0);
    EXPECT_NEAR(back.x, 0.5f, 0.01f);
    EXPECT_NEAR(back.y, 0.25f, 0.01f);
    EXPECT_NEAR(back.z, 1.0f, 1e-6f);
    EXPECT_NEAR(back.w, 0.75f, 1.0f / 255.0f) << "alpha is stored linear";
    // Texel (0, 1) is element 2, whose red byte is byte 8.
    EXPECT_GT(srgb->mBytes.mData[8], 128) << "the encoded byte of linear 0.5 is sRGB, not 128";

    TextureAsset* half = keep(make(EFormat::RGBA16_Float, 1, 1));
    half->store({0.1f, 1.0e-6f, -2.0f, 1.0f}, 0, 0, 0);
    const float4 h = half->load_f4(0, 0, 0);
    // Half storage rounds, so the expected value is 0.1 taken through the same half conversion,
    // not 0.1 itself.
    EXPECT_EQ(h.x, half_to_float(float_to_half(0.1f)));
    EXPECT_EQ(h.y, 0.0f) << "below the smallest normal half";
    EXPECT_EQ(h.z, -2.0f);
    uint16_t word;
    // Bytes 6 and 7 hold the fourth half, alpha; 0x3C00 is the IEEE half encoding of 1.0.
    std::memcpy(&word, half->mBytes.mData + 6, 2);
    EXPECT_EQ(word, 0x3C00) << "R, G, B, A order";
}

TEST_F(TextureRecord, OtherFormatsLogAndReadZerosOrWriteNothing) {
    TextureAsset* t = keep(make(EFormat::R32_Float, 2, 1));
    // A non-zero fill tells a zero read apart from the buffer and shows that the refused store
    // left the bytes alone.
    std::memset(t->mBytes.mData, 0x3F, t->mBytes.mSize);
    CaptureLogger log;
    EXPECT_EQ(t->load_f4(0, 0, 0), float4{});
    t->store({1, 1, 1, 1}, 0, 0, 0);
    EXPECT_EQ(log.count("Texture Asset: Unsupported texture format for load_f4."), 1u);
    EXPECT_EQ(log.count("Texture Asset: Unsupported texture format for store."), 1u);
    // Each refused call also raises one assertion through the logger.
    EXPECT_EQ(log.assertion_count(), 2u);
    EXPECT_EQ(t->mBytes.mData[0], 0x3F);
}

TEST_F(TextureRecord, PositiveModStaysInRange) {
    struct {
        int32_t a, b, expected;
    } cases[] = {{-1, 5, 4}, {5, 5, 0}, {-5, 5, 0}, {7, 5, 2}, {-11, 5, 4}, {INT32_MIN, 7, 5}, {INT32_MAX, INT32_MAX, 0}};
    for (const auto& c : cases) EXPECT_EQ(positive_mod(c.a, c.b), c.expected) << c.a << " mod " << c.b;
}

TEST_F(TextureRecord, WrapSamplingBlendsAcrossTheEdgesAndHitsTexelCentres) {
    TextureAsset* t = keep(make(EFormat::RGBA32_Float, 4, 2));
    for (uint32_t y = 0; y < 2; ++y) {
        // z = x + 10y gives every texel of the 4 × 2 record a distinct value.
        for (uint32_t x = 0; x < 4; ++x) t->store({float(x), float(y), float(x + 10 * y), 1.0f}, x, y, 0);
    }
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            // (x + 0.5) / width falls on a texel centre, where the blend weight of the neighbours
            // is zero.
            const float4 centre = t->sample_bilinear_wrap({(x + 0.5f) / 4.0f, (y + 0.5f) / 2.0f});
            EXPECT_NEAR(centre.z, float(x + 10 * y), 1e-5f) << x << "," << y;
        }
    }
    // u = 0 lies halfway between the last and the first column.
    EXPECT_NEAR(t->sample_bilinear_wrap({0.0f, 0.25f}).x, 1.5f, 1e-6f);
    // v = 0 lies halfway between the last and the first row.
    EXPECT_NEAR(t->sample_bilinear_wrap({0.125f, 0.0f}).y, 0.5f, 1e-6f);
    // Far outside [0, 1] it wraps, and non-finite coordinates stay in bounds.
    EXPECT_NEAR(t->sample_bilinear_wrap({3.125f, 0.25f}).z, 0.0f, 1e-4f);
    (void)t->sample_bilinear_wrap({NAN, INFINITY});
    (void)t->sample_bilinear_wrap({-1e30f, 1e30f});
}

TEST_F(TextureRecord, ClampSamplingUsesTheLastInteriorCell) {
    TextureAsset* t = keep(make(EFormat::RGBA32_Float, 4, 3));
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 4; ++x) t->store({float(x), float(y), 0, 1}, x, y, 0);
    }
    // u = 1: x = 4 clamps to cell 2 with fraction 0.
    EXPECT_FLOAT_EQ(t->sample_bilinear_clamp({1.0f, 0.0f}).x, 2.0f);
    // u = -0.1: x = -0.4, the cell is width - 2 and the fraction that of -0.4 (0.6).
    EXPECT_NEAR(t->sample_bilinear_clamp({-0.1f, 0.0f}).x, 2.6f, 1e-5f);
    // Clamp addressing takes x = u * width with no half-texel shift: 0.3 * 4 = 1.2 blends columns
    // 1 and 2 by 0.2, and 0.5 * 3 = 1.5 blends rows 1 and 2 by 0.5.
    EXPECT_NEAR(t->sample_bilinear_clamp({0.3f, 0.5f}).x, 1.2f, 1e-5f);
    EXPECT_NEAR(t->sample_bilinear_clamp({0.3f, 0.5f}).y, 1.5f, 1e-5f);
    // A single column never reads a second one that is not there.
    TextureAsset* narrow = keep(make(EFormat::RGBA32_Float, 1, 1));
    narrow->store({7, 7, 7, 7}, 0, 0, 0);
    // With one column and one row, every coordinate must return the single texel.
    EXPECT_FLOAT_EQ(narrow->sample_bilinear_clamp({0.9f, 0.9f}).x, 7.0f);
}

}  // namespace
}  // namespace vorn::test
