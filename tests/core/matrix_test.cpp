/*
 * Checks the row-vector convention of the matrix helpers: a point multiplies on the left, so
 * p·(A·B) equals (p·A)·B and a translation sits in the fourth row. Hand-summed products pin down
 * the row and column forms, and determinants are compared exactly. The inverse cases show
 * float4x4_inverse giving the all-zero matrix at an exact zero determinant, while float3x3_inverse
 * also gives it below a small absolute cutoff.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/matrix.h"
#include "core/vector_math.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

// Both end in the column (0,0,0,1), so each determinant is that of the upper 3×3 block: for kA,
// 2·3 − 1·(−1 − 0.5) = 7.5.
const float4x4 kA = {float4{2, 1, 0, 0}, float4{-1, 3, 1, 0}, float4{0.5f, 0, 1, 0}, float4{1, 2, 3, 1}};
const float4x4 kB = {float4{0, 1, 0, 0}, float4{-1, 0, 0, 0}, float4{0, 0, 2, 0}, float4{-4, 5, 6, 1}};
// A general matrix with a non-trivial last column.
const float4x4 kGeneral = {float4{4, 7, 2, 1}, float4{3, 6, 1, 0}, float4{2, 5, 3, 2}, float4{1, 0, 4, 5}};

// The offset lies in the fourth row, so it moves a point with w = 1 and drops out for a direction
// with w = 0, like the last entry of the points below.
float4x4 translation(float3 t) { return {float4{1, 0, 0, 0}, float4{0, 1, 0, 0}, float4{0, 0, 1, 0}, float4{t.x, t.y, t.z, 1}}; }
float4x4 uniform_scale(float s) { return {float4{s, 0, 0, 0}, float4{0, s, 0, 0}, float4{0, 0, s, 0}, float4{0, 0, 0, 1}}; }

TEST(Matrix, ProductAppliesTheLeftMatrixFirst) {
    const float4 points[] = {{1, 0, 0, 1}, {0.5f, -2, 3, 1}, {1, 2, 3, 0}};
    for (const float4& p : points) {
        const float4 composed = float4_mul_float4x4(p, float4x4_mul(kA, kB));
        const float4 stepwise = float4_mul_float4x4(float4_mul_float4x4(p, kA), kB);
        EXPECT_TRUE(test::near(composed, stepwise, 1e-5f));
    }
    // Translate then scale moves the origin to 2t; the other order leaves it at t.
    const float4 origin{0, 0, 0, 1};
    EXPECT_EQ(origin * float4x4_mul(translation({1, 2, 3}), uniform_scale(2)), (float4{2, 4, 6, 1}));
    EXPECT_EQ(origin * float4x4_mul(uniform_scale(2), translation({1, 2, 3})), (float4{1, 2, 3, 1}));
    EXPECT_EQ(kA * float4x4_identity(), kA);
}

TEST(Matrix, RowAndColumnVectorForms) {
    const float4 v{1, -2, 0.5f, 3};
    // Component j sums v[i]·row i[j]; the first is 1·4 − 2·3 + 0.5·2 + 3·1 = 2.
    EXPECT_EQ(float4_mul_float4x4(v, kGeneral), (float4{4 - 6 + 1 + 3, 7 - 12 + 2.5f + 0, 2 - 2 + 1.5f + 12, 1 + 0 + 1 + 15}));
    EXPECT_EQ(float4x4_mul_float4(kGeneral, v), float4_mul_float4x4(v, float4x4_transpose(kGeneral)));
    // The column form dots each row with v instead: 4 − 14 + 1 + 3 = −6 for the first.
    EXPECT_EQ(float4x4_mul_float4(kGeneral, v), (float4{4 - 14 + 1 + 3, 3 - 12 + 0.5f, 2 - 10 + 1.5f + 6, 1 + 2 + 15}));

    const float3x3 m = {float3{1, 2, 3}, float3{0, 1, 4}, float3{5, 6, 0}};
    const float3 u{1, 2, 3};
    // x reads down the first column, 1·1 + 2·0 + 3·5 = 16, while the column form below gives 1 + 4
    // + 9 = 14 from the first row.
    EXPECT_EQ(float3_mul_float3x3(u, m), (float3{16, 22, 11}));
    EXPECT_EQ(float3x3_mul_float3(m, u), (float3{14, 14, 17}));
    EXPECT_EQ(float3x3_mul(m, float3x3_identity()), m);
    EXPECT_TRUE(test::near(float3_mul_float3x3(u, float3x3_mul(m, float3x3_transpose(m))),
                           float3_mul_float3x3(float3_mul_float3x3(u, m), float3x3_transpose(m)), 1e-4f));
}

TEST(Matrix, Determinants) {
    EXPECT_EQ(float3x3_determinant({float3{1, 2, 3}, float3{0, 1, 4}, float3{5, 6, 0}}), 1.0f);
    EXPECT_EQ(float4x4_determinant(kGeneral), 6.0f);
    EXPECT_EQ(float4x4_determinant(float4x4_transpose(kGeneral)), 6.0f);
    EXPECT_EQ(float4x4_determinant(kA), 7.5f);
    EXPECT_EQ(float4x4_determinant(uniform_scale(2)), 8.0f);
}

TEST(Matrix, Float4x4InverseCases) {
    const float tiny = 1e-10f;
    // Its determinant is 1e−30, tiny but not zero, as the two asserts below confirm.
    const float4x4 nearSingular = {float4{tiny, 0, 0, 0}, float4{0, tiny, 0, 0}, float4{0, 0, tiny, 0}, float4{0, 0, 0, 1}};
    ASSERT_NE(float4x4_determinant(nearSingular), 0.0f);
    ASSERT_LT(std::fabs(float4x4_determinant(nearSingular)), 1e-29f);
    for (const float4x4& m : {kA, kB, kGeneral, nearSingular}) {
        const float4x4 inv = float4x4_inverse(m);
        EXPECT_TRUE(test::near(float4x4_mul(m, inv), float4x4_identity(), 1e-5f));
        EXPECT_TRUE(test::near(float4x4_mul(inv, m), float4x4_identity(), 1e-5f));
    }
    // The diagonal inverts to 1/1e−10 = 1e10: unlike the 3×3 inverse, no magnitude cutoff applies
    // here.
    EXPECT_NEAR(float4x4_inverse(nearSingular)[0][0], 1e10f, 1e4f);

    // Determinant exactly zero: two equal rows, or a zero row.
    const float4x4 singular[] = {
        {float4{1, 2, 3, 4}, float4{1, 2, 3, 4}, float4{0, 1, 0, 0}, float4{0, 0, 0, 1}},
        {float4{1, 2, 3, 4}, float4{0, 0, 0, 0}, float4{0, 1, 0, 0}, float4{0, 0, 0, 1}},
    };
    for (const float4x4& m : singular) EXPECT_EQ(float4x4_inverse(m), float4x4{});
}

TEST(Matrix, Float3x3InverseThreshold) {
    struct Case {
        float det;
        bool inverted;
    } cases[] = {{std::ldexp(1.0f, -25), false}, {std::ldexp(-1.0f, -25), false}, {0.0f, false}, {std::ldexp(1.0f, -24), true},
                 {2.0f, true}};
    for (const Case& c : cases) {
        // The lower block is a rotation with determinant 1, so det(m) equals c.det. Magnitudes of
        // 2⁻²⁵ and 0 give zeros while 2⁻²⁴ and 2 invert, so the cutoff lies between 2⁻²⁵ and 2⁻²⁴
        // on the absolute value.
        const float3x3 m = {float3{c.det, 0, 0}, float3{0, 0, 1}, float3{0, -1, 0}};
        const float3x3 inv = float3x3_inverse(m);
        if (c.inverted) {
            EXPECT_TRUE(test::near(float3x3_mul(m, inv), float3x3_identity(), 1e-6f)) << c.det;
        } else {
            EXPECT_EQ(inv, float3x3{}) << c.det;
        }
    }
    const float3x3 general = {float3{1, 2, 3}, float3{0, 1, 4}, float3{5, 6, 0}};
    // With determinant 1 the inverse is the integer adjugate, so exact equality holds.
    EXPECT_EQ(float3x3_inverse(general), (float3x3{float3{-24, 18, 5}, float3{20, -15, -4}, float3{-5, 4, 1}}));
}

}  // namespace
}  // namespace vorn
