// The radial distortion model and the undistortion table built from it.

#include <gtest/gtest.h>

#include <cmath>

#include "assets/lens_distortion.h"
#include "core/memory_globals.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

constexpr float kFov60 = 1.0471976f;

TEST(LensDistortion, IdentityModelChangesNothing) {
    const LensDistortion identity;
    EXPECT_TRUE(identity.is_identity());
    EXPECT_EQ(identity.lens_distorted_fov(1.7778f, kFov60), kFov60);
    EXPECT_EQ(identity.undistort(0.7f), 0.7f);
    EXPECT_EQ(identity.max_radial_scale(1.5f, 0.5f), 1.0f);
    EXPECT_FALSE((LensDistortion{0.0f, 0.0f, 1e-9f}.is_identity()));
    // The point form distorts x by its own radius and leaves y.
    const LensDistortion barrel = {-0.1f, 0.0f, 0.0f};
    EXPECT_EQ(barrel.distort(float2{0.5f, 0.25f}), (float2{0.5f * (1.0f - 0.1f * 0.25f), 0.25f}));
}

TEST(LensDistortion, UndistortInvertsDistortWithinAThousandth) {
    const LensDistortion models[] = {{-0.1f, 0.0f, 0.0f}, {0.1f, -0.05f, 0.01f}, {0.05f, 0.02f, 0.0f}, {-0.2f, 0.05f, -0.01f}};
    for (const LensDistortion& lens : models)
        for (float r = 0.0f; r <= 1.0f; r += 1.0f / 64.0f)
            ASSERT_NEAR(lens.undistort(lens.distort(r)), r, 1e-3f) << lens.k1 << " " << lens.k2 << " " << r;
}

TEST(LensDistortion, MaxRadialScaleIsAtLeastOneAndWidensBarrelLenses) {
    const LensDistortion models[] = {{-0.1f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.3f, -0.2f, 0.05f}, {-0.05f, -0.05f, -0.05f}};
    for (const LensDistortion& lens : models)
        for (float aspect : {0.5f, 1.0f, 1.7778f, 3.0f}) EXPECT_GE(lens.max_radial_scale(aspect, 0.577f), 1.0f);
    // A barrel lens (k1 < 0) sees a point at undistort(R) > R: the view widens.
    const LensDistortion barrel = {-0.1f, 0.0f, 0.0f};
    EXPECT_GT(barrel.undistort(0.8f), 0.8f);
    EXPECT_GT(barrel.lens_distorted_fov(1.7778f, kFov60), kFov60);
}

TEST(LensDistortion, UndistortionTableHasItsLayoutAndBarrelEntriesAboveTheFirst) {
    memory_globals::initialize(ESystemAllocatorType::Track);
    {
        TextureAsset table(memory_globals::get_system_allocator());
        const LensDistortion barrel = {-0.1f, 0.0f, 0.0f};
        test::CaptureLogger log;
        barrel.build_undistortion_lut(&table, 1.7778f, kFov60);
        EXPECT_EQ(log.lines.size(), 0u) << log.dump();
        EXPECT_EQ(table.mFormat, EFormat::R32_Float);
        EXPECT_EQ(table.mType, ETextureType::Texture2D);
        EXPECT_EQ(table.mWidth, 256u);
        EXPECT_EQ(table.mHeight, 1u);
        EXPECT_EQ(table.mDepth, 1u);
        EXPECT_EQ(table.mMips, 1u);
        ASSERT_EQ(table.mBytes.size(), 1024u);
        const float* entries = reinterpret_cast<const float*>(table.mBytes.data());
        const float e = std::tan(kFov60 / 2.0f);
        const float l = std::tan(barrel.lens_distorted_fov(1.7778f, kFov60) / 2.0f);
        EXPECT_FLOAT_EQ(entries[0], e / l);
        const float corner = e * std::sqrt(1.7778f * 1.7778f + 1.0f);
        for (uint32_t i = 1; i < 256; ++i) {
            ASSERT_GT(entries[i], entries[0]) << i;
            const float r = std::sqrt(i / 255.0f) * corner;
            ASSERT_NEAR(entries[i], barrel.undistort(r) / r * (e / l), 1e-5f) << i;
        }

        // A model that cannot reach the frame's corner is said to be so, and
        // the table is still built.
        const LensDistortion extreme = {-2.0f, 0.0f, 0.0f};
        extreme.build_undistortion_lut(&table, 2.0f, 2.0f);
        EXPECT_EQ(log.count("The radial distortion could not be modeled for a 115 degree frame, the distortion will not be accurate."),
                  1u)
            << log.dump();
        EXPECT_EQ(table.mBytes.size(), 1024u);
    }
    EXPECT_TRUE(memory_globals::is_leak_free());
    memory_globals::shutdown();
}

}  // namespace
}  // namespace vorn
