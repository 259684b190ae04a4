#include <gtest/gtest.h>

#include <cmath>

#include "assets/cubemap.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn::test {
namespace {

class Cubemap : public ::testing::Test {
protected:
    void TearDown() override {
        destroy_texture_asset(mSource);
        destroy_texture_asset(mOut);
        EXPECT_EQ(mAllocator.live_count(), 0u);
    }
    // A longitude-latitude image whose texel holds its own (u, v) centre.
    void make_source(EFormat format, uint32_t w, uint32_t h) {
        mSource = create_texture_asset(&mAllocator);
        mSource->mFormat = format;
        mSource->mType = ETextureType::Texture2D;
        mSource->mWidth = w;
        mSource->mHeight = h;
        mSource->mDepth = 1;
        mSource->mMips = 1;
        mSource->mBytes.resize(w * h * 16);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) mSource->store({(x + 0.5f) / w, (y + 0.5f) / h, 0.5f, 1.0f}, x, y, 0);
        }
        mOut = create_texture_asset(&mAllocator);
    }
    CountingAllocator mAllocator;
    TextureAsset* mSource = nullptr;
    TextureAsset* mOut = nullptr;
};

TEST_F(Cubemap, FacesOfHalfTheSourceWidthOneAfterAnother) {
    make_source(EFormat::RGBA32_Float, 64, 32);
    ASSERT_EQ(cubemap_longlat_to_face_array(*mSource, mOut), EAssetResult::Success);
    EXPECT_EQ(mOut->mFormat, EFormat::RGBA32_Float);
    EXPECT_EQ(mOut->mType, ETextureType::TextureCube);
    EXPECT_EQ(mOut->mWidth, 32u);
    EXPECT_EQ(mOut->mHeight, 32u);
    EXPECT_EQ(mOut->mDepth, 6u);
    EXPECT_EQ(mOut->mMips, 1u);
    EXPECT_EQ(mOut->mBytes.mSize, 6u * 32 * 32 * 16);
    // Face 1 looks along +z at its centre: longitude 0.75, latitude 0.5.
    const float4 centre = mOut->load_f4(16, 16, 1);
    EXPECT_NEAR(centre.x, 0.75f, 0.02f);
    EXPECT_NEAR(centre.y, 0.5f, 0.02f);
    // Face 4 looks along +x: longitude 0.5.
    EXPECT_NEAR(mOut->load_f4(16, 16, 4).x, 0.5f, 0.02f);
}

TEST_F(Cubemap, DirectionsAndLonglat) {
    const float3 d = cube_face_direction(1, {0.5f, 0.5f});
    EXPECT_NEAR(d.z, 1.0f, 1e-6f);
    const float2 ll = direction_to_longlat(d);
    EXPECT_NEAR(ll.x, 0.75f, 1e-6f);
    EXPECT_NEAR(ll.y, 0.5f, 1e-6f);
    struct {
        uint32_t face;
        float3 expected;
    } corners[] = {{0, {1, -1, -1}}, {1, {-1, -1, 1}}, {2, {-1, -1, 1}}, {3, {1, 1, 1}}, {4, {1, -1, 1}}, {5, {-1, -1, -1}}, {9, {-1, -1, -1}}};
    const float n = 1.0f / std::sqrt(3.0f);
    for (const auto& c : corners) {
        const float3 v = cube_face_direction(c.face, {0.0f, 0.0f});
        EXPECT_NEAR(v.x, c.expected.x * n, 1e-6f) << c.face;
        EXPECT_NEAR(v.y, c.expected.y * n, 1e-6f) << c.face;
        EXPECT_NEAR(v.z, c.expected.z * n, 1e-6f) << c.face;
    }
}

TEST_F(Cubemap, OnlySrgbAndFloatSourcesAreResampled) {
    make_source(EFormat::RGBA32_Float, 4, 2);
    mSource->mFormat = EFormat::RGBA8_UNORM;
    CaptureLogger log;
    EXPECT_EQ(cubemap_longlat_to_face_array(*mSource, mOut), EAssetResult::InvalidData);
    EXPECT_EQ(log.count("cubemap_longlat_to_face_array Only support RGBA8_SRGB RGBA16_Float RGBA32_Float Textures."), 1u);
    mSource->mFormat = EFormat::RGBA32_Float;
    mSource->mWidth = 1;  // no face texel to make
    EXPECT_EQ(cubemap_longlat_to_face_array(*mSource, mOut), EAssetResult::InvalidData);
    mSource->mWidth = 8;  // more texels than the bytes hold
    EXPECT_EQ(cubemap_longlat_to_face_array(*mSource, mOut), EAssetResult::InvalidData);
}

}  // namespace
}  // namespace vorn::test
