/*
 * Checks the matrix builders, decomposition, transform composition and orthonormal basis against
 * quaternion rotation and against elements worked out by hand. Points are row vectors multiplied
 * on the left of a matrix, so translation sits in row 3 and a product A·B applies A first. The
 * decomposition tests rebuild a matrix with float4x4_from_trs to confirm the parts they get back.
 * They also pin down which outputs are still filled in when decomposition fails.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/matrix.h"
#include "core/quaternion.h"
#include "core/transform.h"
#include "core/vector_math.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

constexpr float kPi = 3.14159265f;

// Normalised so it is a unit quaternion, and non-zero in every component so that every axis is
// involved.
const quaternion kSomeRotation = quaternion_normalize({0.3f, -0.5f, 0.2f, 0.8f});

// Treats p as the homogeneous row (x, y, z, 1) and divides by the resulting w. For affine matrices
// w stays 1; for a perspective matrix this is the projective divide.
float3 transform_point(float3 p, const float4x4& m) {
    const float4 r = float4_mul_float4x4({p.x, p.y, p.z, 1.0f}, m);
    return {r.x / r.w, r.y / r.w, r.z / r.w};
}

// Because points are row vectors, (1, 0, 0) with s = (2, 3, 0.5) first becomes (2, 0, 0), is then
// rotated, and is then offset by t.
TEST(Transform, FromTrsScalesThenRotatesThenTranslates) {
    const float3 t{1, -2, 3};
    const float3 s{2, 3, 0.5f};
    const float4x4 m = float4x4_from_trs(t, kSomeRotation, s);
    EXPECT_TRUE(test::near(transform_point({1, 0, 0}, m), t + quaternion_rotate(float3{s.x, 0, 0}, kSomeRotation), 1e-5f));
    for (float3 p : {float3{0, 1, 0}, float3{0.5f, -1, 2}}) {
        EXPECT_TRUE(test::near(transform_point(p, m), t + quaternion_rotate(s * p, kSomeRotation), 1e-5f));
    }
    // Translation is row 3 with w = 1, and column 3 of the upper rows is zero, so a point's w
    // stays 1.
    EXPECT_EQ(m[3], (float4{1, -2, 3, 1}));
    EXPECT_EQ(m[0].w, 0.0f);
    // Exact equality, so the identity case and float4x4_from_quaternion must produce bit-identical
    // results, not just close ones.
    EXPECT_EQ(float4x4_from_trs({0, 0, 0}, kQuaternionIdentity, {1, 1, 1}), float4x4_identity());
    EXPECT_EQ(float4x4_from_quaternion(kSomeRotation), float4x4_from_trs({0, 0, 0}, kSomeRotation, {1, 1, 1}));
}

TEST(Transform, PerspectiveElements) {
    // Quarter-turn vertical field, near 0.1, far 100, aspect 2. Then 1/tan(π/4) = 1 for y and 1/2
    // = 0.5 for x. far/(near − far) = 100/−99.9 ≈ −1.001001, and near·far/(near − far) = 10/−99.9
    // ≈ −0.1001001. The −1 at [2][3] copies −z into w.
    const float4x4 m = float4x4_perspective(kPi / 2, 0.1f, 100.0f, 2.0f);
    float4x4 expected{};
    expected[0][0] = 0.5f;
    expected[1][1] = 1.0f;
    expected[2][2] = -1.001001f;
    expected[2][3] = -1.0f;
    expected[3][2] = -0.1001001f;
    EXPECT_TRUE(test::near(m, expected, 1e-6f));
    // Elements that should be zero must be exactly zero, not merely within the tolerance above.
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            if (expected[i][j] == 0.0f) {
                EXPECT_EQ(m[i][j], 0.0f) << i << "," << j;
            }

    // Right-handed with depth in [0, 1] and clip w = −z.
    const float4 nearClip = float4_mul_float4x4({0, 0, -0.1f, 1}, m);
    // At z = −100: 100.1001 − 0.1001 = 100 and w = 100, giving depth 1. At z = −0.1 the two terms
    // cancel to 0.
    const float4 farClip = float4_mul_float4x4({0, 0, -100.0f, 1}, m);
    EXPECT_NEAR(nearClip.z / nearClip.w, 0.0f, 1e-6f);
    EXPECT_NEAR(farClip.z / farClip.w, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(farClip.w, 100.0f);
}

TEST(Transform, LookAtPutsTheViewDirectionOnPlusZ) {
    const float3 eye{1, 2, 3}, target{4, 6, 3};
    // With z up, target − eye = (3, 4, 0) has length 5, so f = (0.6, 0.8, 0).
    const float4x4 view = float4x4_look_at(eye, target, {0, 0, 1});
    EXPECT_TRUE(test::near(transform_point(eye, view), {0, 0, 0}, 1e-5f));
    // The target lies 5 units along the view direction, which this matrix maps to +z.
    EXPECT_TRUE(test::near(transform_point(target, view), {0, 0, 5}, 1e-5f));
    // s = normalize(cross(up, f)) is the view's +x.
    const float3 f{0.6f, 0.8f, 0};
    // cross((0, 0, 1), (0.6, 0.8, 0)) = (−0.8, 0.6, 0) is already unit length, so eye plus it
    // lands exactly on (1, 0, 0).
    EXPECT_TRUE(test::near(transform_point(eye + cross(float3{0, 0, 1}, f), view), {1, 0, 0}, 1e-5f));

    // Eye on target: the zero-length directions normalise to zero, no NaNs.
    const float4x4 degenerate = float4x4_look_at(eye, eye, {0, 1, 0});
    // The basis rows come out zero, which also zeroes the translation row's x, y and z. Tolerance
    // 0 demands exact zeros.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(test::near(degenerate[i], i == 3 ? float4{0, 0, 0, 1} : float4{}, 0));
}

// A row vector times an axis matrix matches the quaternion of the opposite angle. For example, (1,
// 0, 0) times rotation_z(π/2) is (0, −1, 0).
TEST(Transform, AxisRotationsTurnRowVectorsByMinusTheAngle) {
    struct Case {
        // Function pointers pair each axis's matrix builder with its quaternion builder, so one
        // loop covers x, y and z.
        float4x4 (*matrix)(float);
        quaternion (*rotation)(float);
    } cases[] = {{float4x4_rotation_x, quaternion_rotation_x}, {float4x4_rotation_y, quaternion_rotation_y},
                 {float4x4_rotation_z, quaternion_rotation_z}};
    for (const Case& c : cases) {
        for (float angle : {0.3f, kPi / 2, -2.0f}) {
            for (float3 p : {float3{1, 0, 0}, float3{0, 1, 0}, float3{0, 0, 1}, float3{1, -2, 3}}) {
                EXPECT_TRUE(test::near(transform_point(p, c.matrix(angle)), quaternion_rotate(p, c.rotation(-angle)), 1e-5f));
            }
        }
    }
    EXPECT_TRUE(test::near(float4_mul_float4x4({1, 0, 0, 1}, float4x4_rotation_z(kPi / 2)), {0, -1, 0, 1}, 1e-6f));
}

// The expected scales keep a single negative sign, on the axis of largest magnitude. So (−1, 3, 2)
// comes back as (1, −3, 2), and the returned rotation then absorbs the flip.
TEST(Transform, DecomposeRoundTrips) {
    struct Case {
        float3 scale;
        float3 expectedScale;
    } cases[] = {
        {{1, 1, 1}, {1, 1, 1}},
        {{2, 0.5f, 3}, {2, 0.5f, 3}},
        {{1, -3, 2}, {1, -3, 2}},   // mirrored on the largest axis
        {{-4, 1, 2}, {-4, 1, 2}},
        {{-1, 3, 2}, {1, -3, 2}},   // the mirror moves to the largest axis
    };
    const float3 t{5, -6, 7};
    for (const Case& c : cases) {
        const float4x4 m = float4x4_from_trs(t, kSomeRotation, c.scale);
        float3 translation, scale;
        quaternion rotation;
        ASSERT_TRUE(float4x4_decompose(m, translation, rotation, scale));
        // Compared exactly: the translation is read straight from row 3.
        EXPECT_EQ(translation, t);
        EXPECT_TRUE(test::near(scale, c.expectedScale, 1e-5f));
        EXPECT_NEAR(length(float4{rotation.x, rotation.y, rotation.z, rotation.w}), 1.0f, 1e-6f);
        // Rebuilding must reproduce m even when the mirror has moved to another axis.
        EXPECT_TRUE(test::near(float4x4_from_trs(translation, rotation, scale), m, 1e-5f));
        // When the mirror has moved, the rotation differs from kSomeRotation, so it is only
        // compared when the scale came back unchanged.
        if (c.scale == c.expectedScale) {
            EXPECT_TRUE(test::same_rotation(rotation, kSomeRotation, 1e-5f));
        }
    }
    // Every branch of the matrix-to-quaternion conversion.
    for (const quaternion& q : {quaternion{1, 0, 0, 0}, quaternion{0, 1, 0, 0}, quaternion{0, 0, 1, 0},
                                quaternion_normalize({0.9f, 0.1f, 0.1f, 0.05f}), quaternion_normalize({0.1f, 0.2f, -0.9f, 0.1f})}) {
        float3 translation, scale;
        quaternion rotation;
        // Pure rotations with unit scale, covering half turns about each axis and quaternions
        // dominated by one component.
        ASSERT_TRUE(float4x4_decompose(float4x4_from_quaternion(q), translation, rotation, scale));
        EXPECT_TRUE(test::same_rotation(rotation, q, 1e-5f));
    }
}

TEST(Transform, DecomposeFailures) {
    const float3 sentinel3{9, 9, 9};
    const quaternion sentinelQ{9, 9, 9, 9};

    // Projective column: defaults everywhere.
    float4x4 projective = float4x4_from_trs({1, 2, 3}, kSomeRotation, {2, 2, 2});
    // A [3][3] of 0.5 makes the matrix projective. The expectations below show that all three
    // outputs are then reset to their defaults.
    projective[3][3] = 0.5f;
    float3 translation = sentinel3, scale = sentinel3;
    quaternion rotation = sentinelQ;
    EXPECT_FALSE(float4x4_decompose(projective, translation, rotation, scale));
    EXPECT_EQ(translation, (float3{0, 0, 0}));
    EXPECT_EQ(rotation, kQuaternionIdentity);
    EXPECT_EQ(scale, (float3{1, 1, 1}));

    // Zero scale or coplanar rows: translation and scale are still reported.
    const float r = std::sqrt(0.5f);
    // Zero scale on y, a third row lying in the plane of the first two, and a NaN element. Each of
    // these fails after translation and scale have been written, leaving the rotation as identity.
    const float4x4 degenerate[] = {
        float4x4_from_trs({1, 2, 3}, kSomeRotation, {2, 0, 1}),
        {float4{1, 0, 0, 0}, float4{0, 1, 0, 0}, float4{r, r, 0, 0}, float4{1, 2, 3, 1}},
        {float4{NAN, 0, 0, 0}, float4{0, 1, 0, 0}, float4{0, 0, 1, 0}, float4{1, 2, 3, 1}},
    };
    for (const float4x4& m : degenerate) {
        translation = sentinel3;
        scale = sentinel3;
        rotation = sentinelQ;
        EXPECT_FALSE(float4x4_decompose(m, translation, rotation, scale));
        EXPECT_EQ(translation, (float3{1, 2, 3}));
        EXPECT_EQ(rotation, kQuaternionIdentity);
        // Scale is not pinned to a value here; the check only shows it was overwritten.
        EXPECT_NE(scale, sentinel3);
    }
}

// Row 1 leans 0.2 towards x. The shear is dropped rather than becoming a rotation, and the row's
// length √(0.04 + 1) = √1.04 becomes the y scale.
TEST(Transform, DecomposeStraightensShear) {
    float4x4 sheared = float4x4_identity();
    sheared[1] = {0.2f, 1, 0, 0};
    float3 translation, scale;
    quaternion rotation;
    ASSERT_TRUE(float4x4_decompose(sheared, translation, rotation, scale));
    EXPECT_TRUE(test::same_rotation(rotation, kQuaternionIdentity, 1e-6f));
    EXPECT_FLOAT_EQ(scale.y, std::sqrt(1.04f));
}

TEST(Transform, ComposeMatchesTheMatrixProduct) {
    const float3 childPosition{1, 2, 3}, childScale{2, 0.5f, 1};
    const quaternion childRotation = quaternion_normalize({-0.2f, 0.4f, 0.1f, 0.9f});
    const float3 parentPosition{-1, 0, 4}, parentScale{3, 3, 3};
    float3 position, scale;
    quaternion rotation;
    compose_transforms(childPosition, childRotation, childScale, parentPosition, kSomeRotation, parentScale, position,
                       rotation, scale);
    // Child then parent, because row vectors apply the left matrix first.
    const float4x4 world = float4x4_mul(float4x4_from_trs(childPosition, childRotation, childScale),
                                        float4x4_from_trs(parentPosition, kSomeRotation, parentScale));
    EXPECT_TRUE(test::near(float4x4_from_trs(position, rotation, scale), world, 1e-5f));
    // Scales multiply componentwise: (2·3, 0.5·3, 1·3) = (6, 1.5, 3), exactly representable.
    EXPECT_EQ(scale, (float3{6, 1.5f, 3}));

    // Outputs may be the inputs themselves.
    float3 p = childPosition, s = childScale;
    quaternion q = childRotation;
    // Outputs alias the child inputs; the results must match the non-aliased call bit for bit.
    compose_transforms(p, q, s, parentPosition, kSomeRotation, parentScale, p, q, s);
    EXPECT_EQ(p, position);
    EXPECT_EQ(q, rotation);
    EXPECT_EQ(s, scale);
}

TEST(Transform, OrthonormalBasisAroundANormal) {
    const float3 normals[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, normalize(float3{1, 2, 3}),
                              normalize(float3{-0.3f, 0.1f, -0.9f}), normalize(float3{0.6f, 0, -0.8f})};
    for (float3 n : normals) {
        const float3x3 m = orthonormal_basis(n);
        const float3x3 columns = float3x3_transpose(m);
        EXPECT_TRUE(test::near(columns[2], n, 0));
        EXPECT_TRUE(test::near(float3x3_mul(m, columns), float3x3_identity(), 1e-5f)) << n.x << "," << n.y << "," << n.z;
        // n itself has coordinates (0, 0, 1) in its own frame.
        EXPECT_TRUE(test::near(float3_mul_float3x3(n, m), {0, 0, 1}, 1e-5f));
    }
    // Exact results for ±z pin down the choice of tangent and bitangent, including their signs.
    EXPECT_EQ(orthonormal_basis({0, 0, 1}), (float3x3{float3{-1, 0, 0}, float3{0, -1, 0}, float3{0, 0, 1}}));
    EXPECT_EQ(orthonormal_basis({0, 0, -1}), (float3x3{float3{-1, 0, 0}, float3{0, 1, 0}, float3{0, 0, -1}}));
    // The sign is taken by comparison, so z = −0 takes the positive branch (s = 1).
    EXPECT_EQ(orthonormal_basis({0, 0, -0.0f})[1].y, -1.0f);
}

}  // namespace
}  // namespace vorn
