// The FGD table's definition on the CPU: the shared estimator against an
// independent quadrature, its bounds and its parameterisation.

#include <gtest/gtest.h>

#include "shaders/shared/fgd_shared.h"
#include "tests/renderer/fgd_reference.h"

namespace vorn {
namespace {

TEST(FgdDefinition, SmoothestHeadOnTexelReflectsEverything) {
    const float2 fgd = gpu::fgd_integrate(gpu::fgd_texel_cosine(63), gpu::fgd_texel_roughness(0));
    EXPECT_FLOAT_EQ(fgd.x, 1.0f);
    EXPECT_FLOAT_EQ(fgd.y, 0.0f);
}

TEST(FgdDefinition, EstimateMatchesQuadrature) {
    struct Case {
        uint32_t x, y;
    };
    // Rough enough lobes for the quadrature grid to resolve them.
    for (const Case c : {Case{63, 63}, Case{16, 63}, Case{40, 48}, Case{8, 40}, Case{63, 32}, Case{24, 28}}) {
        const float cosine = gpu::fgd_texel_cosine(c.x), roughness = gpu::fgd_texel_roughness(c.y);
        const float2 estimate = gpu::fgd_integrate(cosine, roughness);
        const auto [scale, bias] = test::fgd_by_quadrature(cosine, roughness);
        EXPECT_NEAR(estimate.x, scale, 5e-3) << "texel " << c.x << ", " << c.y;
        EXPECT_NEAR(estimate.y, bias, 5e-3) << "texel " << c.x << ", " << c.y;
    }
}

TEST(FgdDefinition, EveryTexelIsAnAlbedo) {
    for (uint32_t y = 0; y < gpu::kFgdSize; ++y) {
        for (uint32_t x = 0; x < gpu::kFgdSize; ++x) {
            const float2 fgd = gpu::fgd_integrate(gpu::fgd_texel_cosine(x), gpu::fgd_texel_roughness(y));
            EXPECT_GE(fgd.x, 0.0f) << x << ", " << y;
            EXPECT_GE(fgd.y, 0.0f) << x << ", " << y;
            EXPECT_LE(fgd.x + fgd.y, 1.0f) << x << ", " << y;
        }
    }
}

TEST(FgdDefinition, LookupsHitTexelCentresAtTheEnds) {
    const float2 lowest = gpu::fgd_uv(0.0f, 0.0f);
    const float2 highest = gpu::fgd_uv(1.0f, 1.0f);
    EXPECT_FLOAT_EQ(lowest.x, 0.5f / 64.0f);
    EXPECT_FLOAT_EQ(lowest.y, 0.5f / 64.0f);
    EXPECT_FLOAT_EQ(highest.x, 63.5f / 64.0f);
    EXPECT_FLOAT_EQ(highest.y, 63.5f / 64.0f);
    // Out-of-range arguments stay on the table.
    EXPECT_FLOAT_EQ(gpu::fgd_uv(-1.0f, 2.0f).x, 0.5f / 64.0f);
    EXPECT_FLOAT_EQ(gpu::fgd_uv(-1.0f, 2.0f).y, 63.5f / 64.0f);
    // Texel 21's centre is (21 + 0.5) / 64.
    EXPECT_NEAR(gpu::fgd_uv(gpu::fgd_texel_cosine(21), gpu::fgd_texel_roughness(21)).x, 21.5f / 64.0f, 1e-6f);
}

}  // namespace
}  // namespace vorn
