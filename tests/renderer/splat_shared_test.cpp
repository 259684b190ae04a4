// The conventions the splat and light-field shaders share with C++, on the
// CPU: sort keys, the splat quad's axes and reach, SH against the engine's
// evaluate_sh, and the voxel corner decoding and interpolation.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/spherical_harmonics.h"
#include "shaders/shared/light_field_shared.h"
#include "shaders/shared/sh_shared.h"
#include "shaders/shared/splat_shared.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

TEST(SplatShared, KeysSortByDepthAndCulledSplatsLast) {
    const float depths[] = {0.1001f, 0.5f, 1.0f, 1.0000001f, 7.25f, 99.0f};
    for (uint32_t i = 1; i < 6; ++i) EXPECT_LT(gpu::splat_key(depths[i - 1], 0.1f, 100.0f, 1.0f), gpu::splat_key(depths[i], 0.1f, 100.0f, 1.0f));
    struct Culled {
        float depth, opacity;
    };
    // At or before the near plane, behind the camera, at or past the far
    // plane, not a number, or too faint to leave a mark.
    for (Culled c : {Culled{0.1f, 1.0f}, Culled{-3.0f, 1.0f}, Culled{100.0f, 1.0f}, Culled{NAN, 1.0f}, Culled{5.0f, 0.5f / 255.0f}})
        EXPECT_EQ(gpu::splat_key(c.depth, 0.1f, 100.0f, c.opacity), gpu::kSplatCulledKey) << c.depth << " " << c.opacity;
    EXPECT_LT(gpu::splat_key(99.9f, 0.1f, 100.0f, 1.0f), gpu::kSplatCulledKey);
}

TEST(SplatShared, AxesAreTheCovariancesEigenvectorsScaledByTheirDeviations) {
    for (float angle : {0.0f, 0.4f, 1.5707964f, 2.5f}) {
        SCOPED_TRACE(angle);
        const float c = std::cos(angle), s = std::sin(angle);
        const float major = 9.0f, minor = 0.25f;  // deviations 3 and 0.5
        const float3 covariance = {c * c * major + s * s * minor, c * s * (major - minor), s * s * major + c * c * minor};
        const float4 axes = gpu::splat_axes(covariance);
        EXPECT_NEAR(std::hypot(axes.x, axes.y), 3.0f, 1e-4f);
        EXPECT_NEAR(std::hypot(axes.z, axes.w), 0.5f, 1e-4f);
        EXPECT_NEAR(std::fabs(axes.x * c + axes.y * s), 3.0f, 1e-4f) << "the major axis lies along the angle";
        EXPECT_NEAR(axes.x * axes.z + axes.y * axes.w, 0.0f, 1e-4f);
    }
    // A zero covariance has no reach at all.
    const float4 none = gpu::splat_axes({0.0f, 0.0f, 0.0f});
    EXPECT_EQ(none.x * none.x + none.y * none.y + none.z * none.z + none.w * none.w, 0.0f);
}

TEST(SplatShared, AQuadReachesAsFarAsItsAlphaStaysVisible) {
    EXPECT_EQ(gpu::splat_extent(1.0f), gpu::kSplatExtent);
    EXPECT_NEAR(gpu::splat_extent(0.1f), std::sqrt(2.0f * std::log(0.1f * 255.0f)), 1e-5f);
    EXPECT_EQ(gpu::splat_extent(gpu::kSplatMinAlpha), 0.0f);
    EXPECT_EQ(gpu::splat_extent(0.0f), 0.0f);
}

TEST(SplatShared, IsotropicSplatsProjectToScaleTimesFocalOverDepth) {
    // A sphere of deviation 0.25 four units down the view axis.
    const float3 t = {0.0f, 0.0f, -4.0f};
    const float3 covariance = gpu::splat_covariance_2d(t, {0.25f, 0.0f, 0.0f}, {0.0f, 0.25f, 0.0f}, {0.0f, 0.0f, 0.25f}, {100.0f, 80.0f},
                                                       {64.0f, 64.0f});
    EXPECT_NEAR(covariance.x, std::pow(0.25f * 100.0f / 4.0f, 2.0f) + gpu::kSplatLowPass, 1e-3f);
    EXPECT_NEAR(covariance.z, std::pow(0.25f * 80.0f / 4.0f, 2.0f) + gpu::kSplatLowPass, 1e-3f);
    EXPECT_NEAR(covariance.y, 0.0f, 1e-5f);
}

TEST(SplatShared, ShMatchesTheEnginesEvaluateSh) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int round = 0; round < 20; ++round) {
        float3 c[16];
        for (float3& coefficient : c) coefficient = {value(random), value(random), value(random)};
        const float3 d = normalize(float3{value(random), value(random), value(random)});
        EXPECT_TRUE(test::near(gpu::sh_evaluate(c, d), evaluate_sh(c, 3, d), 1e-5f));
    }
}

TEST(LightFieldShared, CornersDecodeToClampedDensitiesAndInterpolateTrilinearly) {
    // Corner k's byte is k * 30; a step of 0.5 from -20 leaves corners 0
    // and 1 negative, taken as 0.
    uint32_t low = 0, high = 0;
    for (uint32_t k = 0; k < 8; ++k) (k < 4 ? low : high) |= (k * 30u) << (8 * (k & 3u));
    float corners[8];
    for (uint32_t k = 0; k < 8; ++k) corners[k] = gpu::lf_corner_density(low, high, k, 0.5f, -20.0f);
    EXPECT_EQ(corners[0], 0.0f);
    EXPECT_EQ(corners[1], 0.0f);
    EXPECT_EQ(corners[2], 10.0f);
    EXPECT_EQ(corners[7], 85.0f);
    // Corner k sits at (k >> 2 & 1, k >> 1 & 1, k & 1).
    for (uint32_t k = 0; k < 8; ++k) {
        const float3 at = {float(k >> 2 & 1u), float(k >> 1 & 1u), float(k & 1u)};
        EXPECT_EQ(gpu::lf_trilinear(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7], at),
                  corners[k]);
    }
    const float centre = gpu::lf_trilinear(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7],
                                           {0.5f, 0.5f, 0.5f});
    EXPECT_NEAR(centre, (0.0f + 0.0f + 10.0f + 25.0f + 40.0f + 55.0f + 70.0f + 85.0f) / 8.0f, 1e-5f);
}

}  // namespace
}  // namespace vorn
