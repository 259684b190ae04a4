/*
 * Checks the screen-space conversions: UV plus depth to normalized device coordinates, and a UV
 * taken back through an inverse projection to a view-space point or a unit direction. Points are
 * projected forward with a perspective matrix, turned into UV by hand and must unproject to where
 * they started.
 */
#include <gtest/gtest.h>

#include "core/matrix.h"
#include "core/screen_space.h"
#include "core/transform.h"
#include "core/vector_math.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

TEST(ScreenSpace, UvToNdcFlipsV) {
    // UV (0, 0) lands at NDC (-1, 1), so y = 1 - 2v; depth goes into z and w is 1.
    EXPECT_EQ(uv_to_ndc({0, 0}, 0.25f), (float4{-1, 1, 0.25f, 1}));
    EXPECT_EQ(uv_to_ndc({1, 1}, 1), (float4{1, -1, 1, 1}));
    EXPECT_EQ(uv_to_ndc({0.5f, 0.75f}, 0), (float4{0, -0.5f, 0, 1}));
}

TEST(ScreenSpace, UnprojectThroughTheInverseProjection) {
    const float4x4 projection = float4x4_perspective(1.2f, 0.5f, 50.0f, 1.5f);
    const float4x4 inverse = float4x4_inverse(projection);
    const float3 points[] = {{0, 0, -2}, {1, -0.5f, -10}, {-3, 2, -40}};
    for (float3 p : points) {
        const float4 clip = float4_mul_float4x4({p.x, p.y, p.z, 1}, projection);
        // Divides by w, then reverses the flip checked above: u = (x + 1) / 2, v = (1 - y) / 2.
        const float2 uv = {(clip.x / clip.w + 1) * 0.5f, (1 - clip.y / clip.w) * 0.5f};
        const float depth = clip.z / clip.w;
        EXPECT_TRUE(test::near(unproject_uv(uv, inverse, depth), p, 1e-3f)) << testing::PrintToString(p);
        // The direction through the pixel points at the point from the eye.
        EXPECT_TRUE(test::near(unproject_direction(uv, inverse), normalize(p), 1e-4f)) << testing::PrintToString(p);
    }
    // The screen centre looks straight down -z.
    EXPECT_TRUE(test::near(unproject_direction({0.5f, 0.5f}, inverse), {0, 0, -1}, 1e-6f));
}

TEST(ScreenSpace, DegenerateDirectionStaysFinite) {
    // A matrix that sends every point to the origin: the length guard avoids 0 / 0.
    float4x4 collapse{};
    // Only w survives, so every point maps to (0, 0, 0, 1).
    collapse[3][3] = 1;
    EXPECT_EQ(unproject_direction({0.3f, 0.7f}, collapse), (float3{0, 0, 0}));
}

}  // namespace
}  // namespace vorn
