#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "core/matrix.h"
#include "core/quaternion.h"
#include "core/vector_math.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

constexpr float kPi = 3.14159265f;

const quaternion kRotations[] = {
    kQuaternionIdentity,
    quaternion_rotation_x(0.7f),
    quaternion_rotation_z(-2.5f),
    quaternion_normalize({0.3f, -0.5f, 0.2f, 0.8f}),
    quaternion_normalize({-0.6f, 0.1f, 0.7f, -0.2f}),
};

TEST(Quaternion, HamiltonProduct) {
    const quaternion i{1, 0, 0, 0}, j{0, 1, 0, 0}, k{0, 0, 1, 0};
    EXPECT_EQ(quaternion_mul(i, j), k);
    EXPECT_EQ(quaternion_mul(j, i), (quaternion{0, 0, -1, 0}));
    EXPECT_EQ(j * k, i);
    EXPECT_EQ(i * i, (quaternion{0, 0, 0, -1}));
    const quaternion q{1, 2, 3, 4};
    EXPECT_EQ(kQuaternionIdentity * q, q);
    EXPECT_EQ(quaternion_mul({1, 2, 3, 4}, {5, 6, 7, 8}), (quaternion{24, 48, 48, -6}));
    // Not normalised.
    EXPECT_EQ(quaternion_mul({0, 0, 0, 2}, {0, 0, 0, 3}), (quaternion{0, 0, 0, 6}));
}

TEST(Quaternion, NormalizeAndConjugate) {
    EXPECT_EQ(quaternion_normalize({0, 0, 0, 0}), (quaternion{0, 0, 0, 0}));
    EXPECT_EQ(quaternion_normalize({0, 3, 0, 4}), (quaternion{0, 0.6f, 0, 0.8f}));
    EXPECT_EQ(quaternion_conjugate({1, -2, 3, 4}), (quaternion{-1, 2, -3, 4}));
}

TEST(Quaternion, RotateAndMatrixAgree) {
    EXPECT_TRUE(test::near(quaternion_rotate(float3{1, 0, 0}, quaternion_rotation_z(kPi / 2)), {0, 1, 0}, 1e-6f));
    EXPECT_TRUE(test::near(quaternion_rotate(float3{0, 0, 1}, quaternion_rotation_x(kPi / 2)), {0, -1, 0}, 1e-6f));
    EXPECT_TRUE(test::near(quaternion_rotate(float3{1, 0, 0}, quaternion_from_axis_angle({0, 1, 0}, kPi / 2)), {0, 0, -1}, 1e-6f));
    for (const quaternion& q : kRotations) {
        const float3x3 m = quaternion_to_float3x3(q);
        for (float3 v : {float3{1, 0, 0}, float3{0, 1, 0}, float3{0, 0, 1}, float3{1, -2, 0.5f}}) {
            const float3 rotated = quaternion_rotate(v, q);
            EXPECT_EQ(rotated, quaternion_rotate(q, v));
            EXPECT_TRUE(test::near(float3_mul_float3x3(v, m), rotated, 1e-5f));
        }
        // The matrix is built from the normalised quaternion.
        EXPECT_TRUE(test::near(quaternion_to_float3x3({q.x * 3, q.y * 3, q.z * 3, q.w * 3}), m, 1e-6f));
        // Columns are the transposed rows.
        float3 c0, c1, c2;
        quaternion_columns(q, c0, c1, c2);
        const float3x3 t = float3x3_transpose(m);
        EXPECT_EQ(c0, t[0]);
        EXPECT_EQ(c1, t[1]);
        EXPECT_EQ(c2, t[2]);
        EXPECT_EQ(quaternion_column_z(q), t[2]);
    }
    EXPECT_TRUE(test::near(quaternion_column_z(quaternion_rotation_x(kPi / 2)), {0, 1, 0}, 1e-6f));
}

TEST(Quaternion, SlerpEndpointsAndWeights) {
    const quaternion a = quaternion_rotation_y(0.4f), b = quaternion_normalize({0.3f, -0.5f, 0.2f, 0.8f});
    EXPECT_EQ(quaternion_slerp(a, b, 0.0f), a);
    EXPECT_EQ(quaternion_slerp(a, b, 1.0f), b);
    EXPECT_TRUE(test::near(quaternion_slerp(kQuaternionIdentity, quaternion_rotation_z(kPi / 2), 0.5f),
                           quaternion_rotation_z(kPi / 4), 1e-6f));
    // Identical inputs (dot exactly 1) and dot above 1 fall back to (1 − t, t).
    EXPECT_EQ(quaternion_slerp(kQuaternionIdentity, kQuaternionIdentity, 0.3f), kQuaternionIdentity);
    const quaternion twice{0, 0, 0, 2};
    EXPECT_EQ(quaternion_slerp(twice, twice, 0.25f), twice);
    EXPECT_EQ(quaternion_slerp(twice, quaternion{0, 0, 0, 4}, 0.5f), (quaternion{0, 0, 0, 3}));
    // No shortest-arc flip: a negative dot product is interpolated the long way round.
    const quaternion halfway = quaternion_slerp(kQuaternionIdentity, quaternion_rotation_x(1.5f * kPi), 0.5f);
    EXPECT_TRUE(test::near(halfway, quaternion_rotation_x(0.75f * kPi), 1e-6f));
    // Exactly opposite inputs: sin(π) is not zero in floats, so t = 0 still gives a.
    EXPECT_TRUE(test::near(quaternion_slerp(kQuaternionIdentity, {0, 0, 0, -1}, 0.0f), kQuaternionIdentity, 0));
}

TEST(Quaternion, FromToAndHalfTurns) {
    EXPECT_EQ(quaternion_from_to({1, 0, 0}, {1, 0, 0}), kQuaternionIdentity);
    const float3 u = normalize(float3{1, 2, 3});
    // Here u · u rounds to the threshold itself, so the general formula runs;
    // it still gives the identity to within a unit in the last place.
    EXPECT_TRUE(test::near(quaternion_from_to(u, u), kQuaternionIdentity, 1e-7f));

    struct HalfTurn {
        float3 a;
        quaternion expected;
    } halfTurns[] = {
        {{1, 0, 0}, {0, -1, 0, -4.371139e-8f}},  // ties go to z: cross(x, z) = −y
        {{0, 1, 0}, {1, 0, 0, -4.371139e-8f}},
        {{0, 0, 1}, {-1, 0, 0, -4.371139e-8f}},   // smallest is y
        {{0, 0, -1}, {1, 0, 0, -4.371139e-8f}},
    };
    for (const HalfTurn& c : halfTurns) {
        const quaternion q = quaternion_from_to(c.a, -c.a);
        EXPECT_EQ(q, c.expected);
        EXPECT_TRUE(test::near(quaternion_rotate(c.a, q), -c.a, 1e-6f));
    }

    const float3 pairs[][2] = {{{1, 0, 0}, {0, 1, 0}}, {u, {0, 0, -1}}, {{0, 0.6f, 0.8f}, normalize(float3{-1, -1, 0.2f})}};
    for (const auto& p : pairs) {
        const quaternion q = quaternion_from_to(p[0], p[1]);
        EXPECT_TRUE(test::near(quaternion_rotate(p[0], q), p[1], 1e-5f));
        EXPECT_GE(q.w, 0.0f);
    }
}

TEST(Quaternion, FromToTurnsEveryDirectionOntoTheOther) {
    // Exactly opposite unit vectors often have a · b = −0.99999988, which is
    // not below the half-turn threshold; nearly opposite ones have a cross
    // product lost to cancellation. Both must still rotate a onto b.
    std::mt19937 random(31);
    std::normal_distribution<float> normal;
    auto direction = [&] { return normalize(float3{normal(random), normal(random), normal(random)}); };
    // Acute pairs keep the single-precision half-angle formula, whose
    // cancellation for small angles costs a few 1e-5.
    struct Spread {
        float offset;  // how far b strays from −a (0: exactly −a)
        bool anyB;     // b drawn independently of a instead
        float tolerance;
    } spreads[] = {{0, false, 1e-6f},   {1e-7f, false, 1e-6f}, {1e-5f, false, 1e-6f}, {1e-3f, false, 1e-6f},
                   {0.1f, false, 1e-6f}, {1, false, 1e-6f},     {0, true, 1e-4f}};
    for (const Spread& spread : spreads) {
        SCOPED_TRACE(spread.anyB ? std::string("random pairs") : "offset " + std::to_string(spread.offset));
        float worst = 0;
        for (int i = 0; i < 20000; ++i) {
            const float3 a = direction();
            const float3 b = spread.anyB ? direction() : normalize(-a + spread.offset * direction());
            const quaternion q = quaternion_from_to(a, b);
            worst = std::max(worst, length(quaternion_rotate(a, q) - b));
            ASSERT_NEAR(std::sqrt(quaternion_dot(q, q)), 1.0f, 3e-7f) << i;
        }
        EXPECT_LE(worst, spread.tolerance);
    }
    // One that fell through the half-turn branch and came back unrotated.
    const float3 a = {-0.354869008f, 0.122835465f, 0.926811397f};
    EXPECT_TRUE(test::near(quaternion_rotate(a, quaternion_from_to(a, -a)), -a, 1e-6f));
}

TEST(Quaternion, AxisAngleForms) {
    const float3 axis = normalize(float3{1, -1, 2});
    for (float angle : {0.1f, 1.0f, 2.5f, 3.0f}) {
        const quaternion fromAngle = quaternion_from_axis_angle(axis, angle);
        EXPECT_TRUE(test::near(quaternion_from_axis_cos(axis, std::cos(angle), 1.0f), fromAngle, 1e-5f)) << angle;
        EXPECT_TRUE(test::near(quaternion_from_axis_cos(axis, std::cos(angle), -1.0f), quaternion_from_axis_angle(axis, -angle), 1e-5f));
    }
    // The axis is not normalised.
    EXPECT_TRUE(test::near(quaternion_from_axis_angle({0, 0, 2}, kPi), {0, 0, 2, 0}, 1e-6f));
    EXPECT_EQ(quaternion_rotation_y(0.8f), quaternion_from_axis_angle({0, 1, 0}, 0.8f));
}

TEST(Quaternion, EulerAnglesApplyZThenXThenY) {
    const float3 angles{0.3f, -1.1f, 2.0f};
    const quaternion q = quaternion_from_euler(angles);
    for (float3 v : {float3{1, 0, 0}, float3{0.2f, -1, 3}}) {
        const float3 stepwise = quaternion_rotate(
            quaternion_rotate(quaternion_rotate(v, quaternion_rotation_z(angles.z)), quaternion_rotation_x(angles.x)),
            quaternion_rotation_y(angles.y));
        EXPECT_TRUE(test::near(quaternion_rotate(v, q), stepwise, 1e-5f));
    }
}

TEST(Quaternion, EulerZyxRoundTrips) {
    const float3 cases[] = {{0, 0, 0}, {0.5f, 1.0f, -2.0f}, {-1.5f, 3.1f, 3.1f}, {1.2f, -3.0f, 0.1f}, {-0.3f, -0.2f, -3.0f}};
    for (float3 abc : cases) {
        const quaternion q = quaternion_from_euler_zyx(abc);
        EXPECT_TRUE(test::near(quaternion_to_euler_zyx(q), abc, 2e-4f)) << abc.x << "," << abc.y << "," << abc.z;
    }
    // (a, b, c) is a turn of b about Z after a about Y after c about X.
    const float3 abc{0.4f, 0.9f, -0.6f};
    const float3 v{1, 2, 3};
    const float3 stepwise = quaternion_rotate(
        quaternion_rotate(quaternion_rotate(v, quaternion_rotation_x(abc.z)), quaternion_rotation_y(abc.x)),
        quaternion_rotation_z(abc.y));
    EXPECT_TRUE(test::near(quaternion_rotate(v, quaternion_from_euler_zyx(abc)), stepwise, 1e-5f));
}

TEST(Quaternion, SphericalAngles) {
    EXPECT_TRUE(test::near(quaternion_from_spherical({0, 0}), kQuaternionIdentity, 1e-7f));
    // from_spherical(θ, φ) = qX(−θ) ⊗ qY(−φ) inside the ranges.
    EXPECT_TRUE(test::near(quaternion_from_spherical({0.4f, -1.0f}),
                           quaternion_rotation_x(-0.4f) * quaternion_rotation_y(1.0f), 1e-6f));

    const float2 cases[] = {{0.4f, -1.0f}, {-1.5f, 3.0f}, {1.5f, -3.1f}, {0, 2.0f}, {-0.7f, 0}};
    for (float2 a : cases) {
        const quaternion q = quaternion_from_spherical(a);
        EXPECT_GE(q.w, 0.0f);
        EXPECT_TRUE(test::near(quaternion_to_spherical(q), a, 1e-5f));
        EXPECT_TRUE(test::near(quaternion_project_spherical(q), q, 1e-5f));
        // Angles are taken modulo π and 2π.
        EXPECT_TRUE(test::near(quaternion_from_spherical({a.x + kPi, a.y - 2 * kPi}), q, 1e-5f));
    }
    // φ = π wraps to −π, where cos(B / 2) is slightly negative: the sign is fixed up.
    const quaternion edge = quaternion_from_spherical({0, kPi});
    EXPECT_GE(edge.w, 0.0f);
    EXPECT_TRUE(test::near(edge, {0, 1, 0, 0}, 1e-6f));
}

TEST(Quaternion, SwingTwist) {
    for (float twist : {0.0f, 0.5f, -2.0f, 3.0f}) {
        const float3 r = quaternion_to_swing_twist(quaternion_rotation_z(twist));
        EXPECT_TRUE(test::near(r, {0, 0, twist}, 1e-5f)) << twist;
    }
    for (float2 a : {float2{0.4f, -1.0f}, float2{-1.2f, 2.5f}}) {
        const quaternion swing = quaternion_from_spherical(a);
        EXPECT_TRUE(test::near(quaternion_to_swing_twist(swing), {a.x, a.y, 0}, 1e-5f));
        // Sign and length of the input do not matter.
        const quaternion scaled{-2 * swing.x, -2 * swing.y, -2 * swing.z, -2 * swing.w};
        EXPECT_TRUE(test::near(quaternion_to_swing_twist(scaled), {a.x, a.y, 0}, 1e-5f));
    }
}

}  // namespace
}  // namespace vorn
