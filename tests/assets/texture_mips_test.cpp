/*
 * Tests the CPU mip-chain builder for RGBA8 textures and the radiance-map size rule. The fixture
 * starts the tracked system allocator and then the TextureProcessor singleton. make() fills each
 * texture with a byte pattern from a counting allocator and records it. TearDown destroys those
 * textures before the processor, then checks that the globals hold no leaks and that the counting
 * allocator has no live blocks. Tests read texels back as 32-bit words through word(), so each
 * RGBA8 texel compares as one value.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "assets/texture_mips.h"
#include "assets/texture_processor.h"
#include "core/colour.h"
#include "core/memory_globals.h"
#include "tests/support/counting_allocator.h"

namespace vorn::test {
namespace {

class Mips : public ::testing::Test {
protected:
    void SetUp() override {
        memory_globals::initialize(ESystemAllocatorType::Track);
        TextureProcessor::create_instance(memory_globals::get_system_allocator());
    }
    void TearDown() override {
        // Textures go first: they come from mAllocator, whose live count must reach zero after the
        // globals shut down.
        for (TextureAsset* t : mMade) destroy_texture_asset(t);
        TextureProcessor::destroy_instance();
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
        EXPECT_EQ(mAllocator.live_count(), 0u);
    }
    TextureAsset* make(EFormat format, uint32_t w, uint32_t h) {
        TextureAsset* t = create_texture_asset(&mAllocator);
        mMade.push_back(t);
        t->mFormat = format;
        t->mType = ETextureType::Texture2D;
        t->mWidth = w;
        t->mHeight = h;
        t->mDepth = 1;
        t->mMips = 1;
        // Four bytes per texel, so the record holds exactly one RGBA8 base level.
        t->mBytes.resize(w * h * 4);
        // Multiplying by an odd step makes neighbouring bytes differ, so a wrong source texel
        // changes the average.
        for (uint32_t i = 0; i < w * h * 4; ++i) t->mBytes.mData[i] = uint8_t(i * 29 + 3);
        return t;
    }
    // memcpy avoids an unaligned or type-punned read of the byte record.
    static uint32_t word(const TextureAsset* t, uint32_t texelIndex) {
        uint32_t w;
        std::memcpy(&w, t->mBytes.mData + texelIndex * 4, 4);
        return w;
    }
    TextureProcessor& processor() { return *TextureProcessor::get_instance(); }

    CountingAllocator mAllocator;
    std::vector<TextureAsset*> mMade;
};

TEST_F(Mips, FiveByThreeGivesThreeLevelsOfClampedBoxes) {
    TextureAsset* t = make(EFormat::RGBA8_UNORM, 5, 3);
    std::vector<uint32_t> base(15);
    for (uint32_t i = 0; i < 15; ++i) base[i] = word(t, i);
    ASSERT_TRUE(processor().generate_mips(t));
    EXPECT_EQ(t->mMips, 3u);
    // A 5x3 base halves to 2x1 (5/2, 3/2), then 1x1: 15 + 2 + 1 texels of four bytes is 72.
    ASSERT_EQ(t->mBytes.mSize, (15u + 2 + 1) * 4);
    auto at = [&](uint32_t x, uint32_t y) { return base[y * 5 + x]; };
    // Level 1 (2 x 1) texel (1, 0) averages (2, 0), (3, 0), (2, 1), (3, 1).
    EXPECT_EQ(word(t, 16), rgba8_average4(at(2, 0), at(3, 0), at(2, 1), at(3, 1)));
    EXPECT_EQ(word(t, 15), rgba8_average4(at(0, 0), at(1, 0), at(0, 1), at(1, 1)));
    // The 1 x 1 level clamps its rows to level 1's only row.
    EXPECT_EQ(word(t, 17), rgba8_average4(word(t, 15), word(t, 16), word(t, 15), word(t, 16)));
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(word(t, i), base[i]) << "level 0 is untouched";
}

TEST_F(Mips, SrgbAveragesInLinearLightAndFlatTexturesStayFlat) {
    TextureAsset* srgb = make(EFormat::RGBA8_SRGB, 2, 2);
    const uint32_t a = word(srgb, 0), b = word(srgb, 1), c = word(srgb, 2), d = word(srgb, 3);
    ASSERT_TRUE(srgb->generate_mips());
    EXPECT_EQ(word(srgb, 4), rgba8_srgb_average4(a, b, c, d));

    TextureAsset* flat = make(EFormat::RGBA8_UNORM, 64, 16);
    for (uint32_t i = 0; i < 64 * 16; ++i) std::memcpy(flat->mBytes.mData + i * 4, "\x10\x80\xF0\x7F", 4);
    ASSERT_TRUE(processor().generate_mips(flat));
    // Levels follow the longer side: 64, 32, 16, 8, 4, 2, 1 gives 7, while the height stops at 1
    // from level 4 on.
    EXPECT_EQ(flat->mMips, 7u);
    for (uint32_t i = 0; i < flat->mBytes.mSize / 4; ++i) ASSERT_EQ(word(flat, i), 0x7FF08010u) << i;
}

TEST_F(Mips, RefusesWhatItCannotFilterAndLeavesItAlone) {
    TextureAsset* half = make(EFormat::RGBA16_Float, 4, 4);
    TextureAsset* cube = make(EFormat::RGBA8_UNORM, 4, 4);
    cube->mType = ETextureType::TextureCube;
    TextureAsset* twoLevels = make(EFormat::RGBA8_UNORM, 4, 4);
    twoLevels->mMips = 2;
    TextureAsset* column = make(EFormat::RGBA8_UNORM, 1, 8);
    TextureAsset* row = make(EFormat::RGBA8_UNORM, 8, 1);
    TextureAsset* short_ = make(EFormat::RGBA8_UNORM, 4, 4);
    short_->mBytes.resize(60);  // bytes that do not cover the base level
    for (TextureAsset* t : {half, cube, twoLevels, column, row, short_}) {
        const uint32_t bytes = t->mBytes.mSize, mips = t->mMips;
        // Each refusal must leave the byte size and level count exactly as they were.
        EXPECT_FALSE(processor().generate_mips(t));
        EXPECT_EQ(t->mBytes.mSize, bytes);
        EXPECT_EQ(t->mMips, mips);
    }
    EXPECT_FALSE(processor().generate_mips(nullptr));
}

TEST_F(Mips, AChainThatCannotDoubleInThirtyTwoBitsIsRefused) {
    // 32768 x 16384 RGBA8 is 2 GiB: twice that does not fit a record. The
    // texture claims the size without holding the bytes, so the size check
    // must come first.
    TextureAsset* t = make(EFormat::RGBA8_UNORM, 2, 2);
    // 32768 x 16384 x 4 bytes is 2^31, so the chain would pass 32 bits while the record holds only
    // the 16 bytes of a 2x2.
    t->mWidth = 32768;
    t->mHeight = 16384;
    EXPECT_FALSE(t->generate_mips());
    EXPECT_EQ(t->mBytes.mSize, 16u);
}

TEST_F(Mips, OneLevelOnItsOwn) {
    const uint8_t source[3 * 1 * 4] = {0, 0, 0, 0, 4, 8, 12, 16, 100, 100, 100, 100};
    uint8_t out[4];
    // Texels 0 and 1 of the 3-wide row feed the one output texel, so the third (100) is never
    // read. Alpha gives (0 + 16 + 0 + 16) / 4 = 8.
    downsample_level(source, 3, 1, out, 1, 1, false);
    // (0 + 4 + 0 + 4) / 4, the rows clamped to the only one.
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 8);
}

// The radiance chain is bound whole as one storage buffer: a source whose
// chain one binding cannot cover is halved until it fits, never below 64.
TEST(RadianceMapSize, HalvesTheSourceUntilItsChainFitsOneStorageBinding) {
    constexpr uint64_t kLeastRange = uint64_t(1) << 27;  // what every device covers
    struct Case {
        uint32_t source;
        uint64_t range;
        uint32_t size;
    };
    // 2048 square RGBA16F is 32 MiB at level 0 and about 43 MiB as a chain, inside 2^27 bytes. A
    // 4096 level 0 alone is 128 MiB, so it halves to 2048. A 3000 chain of about 96 MB fits, and
    // 6000 halves to it. 100 halves to 50, below 64, so it gives 0.
    for (const Case c : {Case{2048, kLeastRange, 2048}, Case{4096, kLeastRange, 2048}, Case{8192, kLeastRange, 2048},
                         Case{4096, uint64_t(1) << 32, 4096}, Case{3000, kLeastRange, 3000}, Case{6000, kLeastRange, 3000},
                         Case{256, rgba16f_chain_size(256, 7), 256}, Case{256, rgba16f_chain_size(256, 7) - 1, 128},
                         Case{64, rgba16f_chain_size(64, 7), 64}, Case{64, rgba16f_chain_size(64, 7) - 1, 0},
                         Case{100, rgba16f_chain_size(64, 7), 0}}) {
        EXPECT_EQ(radiance_map_size(c.source, c.range), c.size) << c.source << " within " << c.range;
    }
}

}  // namespace
}  // namespace vorn::test
