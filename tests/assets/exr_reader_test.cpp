#include <gtest/gtest.h>
#include <tinyexr.h>

#include <cstring>

#include "assets/exr_reader.h"
#include "assets/image_decode.h"
#include "core/half.h"
#include "tests/assets/image_fixtures.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn::test {
namespace {

constexpr int kHalf = TINYEXR_PIXELTYPE_HALF;
constexpr int kFloat = TINYEXR_PIXELTYPE_FLOAT;
constexpr int kUint = TINYEXR_PIXELTYPE_UINT;

class ExrReader : public ::testing::Test {
protected:
    void TearDown() override {
        if (mOut != nullptr) destroy_texture_asset(mOut);
        EXPECT_EQ(mAllocator.live_count(), 0u);
    }
    EAssetResult load(const Bytes& file) {
        if (mOut != nullptr) destroy_texture_asset(mOut);
        mOut = create_texture_asset(&mAllocator);
        return load_exr(file.data(), file.size(), mOut);
    }
    // Channel c of texel i as stored in the record.
    float texel(uint32_t i, uint32_t c) const {
        if (mOut->mFormat == EFormat::RGBA16_Float) {
            uint16_t h;
            std::memcpy(&h, mOut->mBytes.mData + (i * 4 + c) * 2, 2);
            return half_to_float(h);
        }
        float f;
        std::memcpy(&f, mOut->mBytes.mData + (i * 4 + c) * 4, 4);
        return f;
    }
    CountingAllocator mAllocator;
    TextureAsset* mOut = nullptr;
};

TEST_F(ExrReader, HalfChannelsInAnyOrderBecomeRgbaHalvesWithOpaqueAlpha) {
    // Channels stored B, G, R: fixture channel index 0 is B.
    ASSERT_EQ(load(encode_exr(3, 2, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}})), EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA16_Float);
    EXPECT_EQ(mOut->mType, ETextureType::Texture2D);
    EXPECT_EQ(mOut->mWidth, 3u);
    EXPECT_EQ(mOut->mHeight, 2u);
    EXPECT_EQ(mOut->mDepth, 1u);
    EXPECT_EQ(mOut->mMips, 1u);
    ASSERT_EQ(mOut->mBytes.mSize, 6u * 8);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(texel(i, 0), exr_value(2, i)) << i;
        EXPECT_EQ(texel(i, 1), exr_value(1, i)) << i;
        EXPECT_EQ(texel(i, 2), exr_value(0, i)) << i;
        uint16_t alpha;
        std::memcpy(&alpha, mOut->mBytes.mData + i * 8 + 6, 2);
        EXPECT_EQ(alpha, 0x3C00);
    }
}

TEST_F(ExrReader, FloatChannelsKeepTheirAlpha) {
    ASSERT_EQ(load(encode_exr(2, 2, {{"A", kFloat}, {"B", kFloat}, {"G", kFloat}, {"R", kFloat}})),
              EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA32_Float);
    ASSERT_EQ(mOut->mBytes.mSize, 4u * 16);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(texel(i, 0), exr_value(3, i));
        EXPECT_EQ(texel(i, 3), exr_value(0, i));
    }
    ASSERT_EQ(load(encode_exr(1, 1, {{"B", kFloat}, {"G", kFloat}, {"R", kFloat}})), EAssetResult::Success);
    EXPECT_EQ(texel(0, 3), 1.0f);
}

TEST_F(ExrReader, TiledImagesAreAssembledFromTheirTiles) {
    // 5 x 3 in 2 x 2 tiles: partial tiles on the right and at the bottom.
    ASSERT_EQ(load(encode_exr(5, 3, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}}, true, 2)), EAssetResult::Success);
    ASSERT_EQ(mOut->mBytes.mSize, 15u * 8);
    for (uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(texel(i, 0), exr_value(2, i)) << i;
        EXPECT_EQ(texel(i, 2), exr_value(0, i)) << i;
    }
}

TEST_F(ExrReader, RefusedImagesSayWhy) {
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"luminance only", encode_exr(2, 2, {{"Y", kHalf}}), "EXR image is missing one of the required R, G, B channels."},
        {"R and G only", encode_exr(2, 2, {{"G", kHalf}, {"R", kHalf}}), "EXR image is missing one of the required R, G, B channels."},
        {"lower-case names", encode_exr(2, 2, {{"b", kHalf}, {"g", kHalf}, {"r", kHalf}}), "EXR image is missing one of the required R, G, B channels."},
        {"float alpha on halves", encode_exr(2, 2, {{"A", kFloat}, {"B", kHalf}, {"G", kHalf}, {"R", kHalf}}), "EXR image channels are of different types."},
        {"unsigned integers", encode_exr(2, 2, {{"B", kUint}, {"G", kUint}, {"R", kUint}}), "EXR image channels are of unsupported type. 0"},
        {"multi-part", with_exr_version_flag(encode_exr(2, 2, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}}), 0x1000),
         "EXR image is multi-part or deep, which is not supported."},
        {"deep", with_exr_version_flag(encode_exr(2, 2, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}}), 0x800),
         "EXR image is multi-part or deep, which is not supported."},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.what;
        CaptureLogger log;
        EXPECT_EQ(load(c.file), EAssetResult::InvalidData) << c.what;
        EXPECT_EQ(log.count(c.message), 1u) << c.what << "\n" << log.dump();
    }
}

TEST_F(ExrReader, DamagedFilesAreInvalidData) {
    const Bytes good = encode_exr(4, 4, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}});
    CaptureLogger log;
    // Not an EXR at all: no line.
    Bytes notExr = good;
    notExr[0] = 'X';
    EXPECT_EQ(load(notExr), EAssetResult::InvalidData);
    EXPECT_EQ(log.lines.size(), 0u);
    // The header cut off in the middle.
    EXPECT_EQ(load(Bytes(good.begin(), good.begin() + 40)), EAssetResult::InvalidData);
    EXPECT_GE(log.count_containing("Failed to parse EXR header: "), 1u);
    // The pixel data cut off.
    log.clear();
    EXPECT_EQ(load(Bytes(good.begin(), good.end() - 10)), EAssetResult::InvalidData);
    EXPECT_GE(log.count_containing("Failed to parse EXR header: "), 1u);
    EXPECT_EQ(load_exr(nullptr, 10, mOut), EAssetResult::InvalidData);
    EXPECT_EQ(load_exr(good.data(), 0, mOut), EAssetResult::InvalidData);
    // Through decode_image.
    EXPECT_EQ(decode_image(EFileFormat::Exr, good.data(), int32_t(good.size()), false, mOut, &mAllocator),
              EAssetResult::Success);
}

}  // namespace
}  // namespace vorn::test
