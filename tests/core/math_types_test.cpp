/*
 * Checks that the vector, matrix and quaternion types are plain aggregates laid out as tightly
 * packed floats, with matrices stored row by row. It also checks that they default to zero, and
 * the quaternion to the identity rotation. Further tests cover the vector helpers, the tolerance
 * comparisons (one inclusive, one strict), the axis-convention swizzles and their inverses, and
 * the bit-flag helpers.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/axis_convention.h"
#include "core/flags.h"
#include "core/math_types.h"
#include "core/vector_math.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

TEST(MathTypes, PlainTightlyPackedLayouts) {
    static_assert(std::is_aggregate_v<float4x4> && std::is_aggregate_v<quaternion>);
    float3 packed[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    float raw[9];
    // Equal sizes show float3 carries no padding: three floats exactly.
    static_assert(sizeof packed == sizeof raw);
    std::memcpy(raw, packed, sizeof raw);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(raw[i], float(i + 1));
    EXPECT_EQ(offsetof(float4x4, rows), 0u);
    // The quaternion stores x, y and z first, with w at byte 12.
    EXPECT_EQ(offsetof(quaternion, w), 12u);
}

TEST(MathTypes, DefaultsAreZeroAndTheIdentityRotation) {
    EXPECT_EQ(float3{}, (float3{0, 0, 0}));
    EXPECT_EQ(uint4{}, (uint4{0, 0, 0, 0}));
    EXPECT_EQ(quaternion{}, (quaternion{0, 0, 0, 1}));
    EXPECT_EQ(quaternion{}, kQuaternionIdentity);
    const float4x4 zero{};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(zero[i], (float4{0, 0, 0, 0}));
    // Elements not given are zero: float2{5} has y = 0.
    EXPECT_EQ((float2{5}), (float2{5, 0}));
}

TEST(MathTypes, MatricesAreBuiltFromRows) {
    float4x4 m{float4{1, 2, 3, 4}, float4{5, 6, 7, 8}, float4{9, 10, 11, 12}, float4{13, 14, 15, 16}};
    float flat[16];
    std::memcpy(flat, &m, sizeof flat);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(flat[i], float(i + 1));
    EXPECT_EQ(m[2][1], 10.0f);  // row 2, column 1
    float3x3 n{float3{1, 2, 3}, float3{4, 5, 6}, float3{7, 8, 9}};
    EXPECT_EQ(n[1][2], 6.0f);
    EXPECT_EQ(float4x4{}[3][3], 0.0f);
}

TEST(VectorMath, ProductsAndNormalisation) {
    EXPECT_EQ(cross(float3{1, 0, 0}, float3{0, 1, 0}), (float3{0, 0, 1}));
    // 1·5 + 2·6 + 3·7 + 4·8 = 70.
    EXPECT_EQ(dot(float4{1, 2, 3, 4}, float4{5, 6, 7, 8}), 70.0f);
    // The length is 5, so the components divide to 0.6 and 0.8.
    EXPECT_EQ(normalize(float3{3, 0, 4}), (float3{0.6f, 0, 0.8f}));
    // The zero vector comes back as zero rather than a division by zero.
    EXPECT_EQ(normalize(float3{0, 0, 0}), (float3{0, 0, 0}));
    float3 v{1, 2, 3};
    v += float3{1, 1, 1};
    v *= 2.0f;
    EXPECT_EQ(v, (float3{4, 6, 8}));
}

TEST(VectorMath, ToleranceComparisons) {
    // Differences and tolerances chosen to be exact in binary.
    EXPECT_TRUE(nearly_equal(1.0f, 1.5f, 0.5f));
    EXPECT_FALSE(nearly_equal(1.0f, 1.5f, 0.25f));
    EXPECT_TRUE(float2_nearly_equal({1, 2}, {1.5f, 2}, 0.5f));
    // The difference 1 exceeds 0.5 in one component, so the whole comparison fails.
    EXPECT_FALSE(float3_nearly_equal({1, 2, 3}, {1, 2, 4}, 0.5f));
    EXPECT_TRUE(float4_nearly_equal({1, 2, 3, 4}, {1, 2, 3, 4.5f}, 0.5f));
    // The strict form rejects a difference equal to epsilon.
    EXPECT_FALSE(float4_within_epsilon({1, 2, 3, 4}, {1, 2, 3, 4.5f}, 0.5f));
    EXPECT_TRUE(float4_within_epsilon({1, 2, 3, 4}, {1, 2, 3, 4.25f}, 0.5f));
}

// With v = (1, 2, 3): z_up_to_y_up_a gives (y, z, x), y_up_a_to_z_up gives (z, x, y), which is its
// inverse, y_up_to_y_up_a gives (-z, y, x), and z_up_to_y_up gives (x, z, -y).
TEST(AxisConvention, SwizzlesAndRoundTrips) {
    const float3 v{1, 2, 3};
    struct Case {
        float3 (*fn)(float3);
        float3 expected;
    } cases[] = {
        {float3_z_up_to_y_up_a, {2, 3, 1}},
        {float3_y_up_a_to_z_up, {3, 1, 2}},
        {float3_y_up_to_y_up_a, {-3, 2, 1}},
        {float3_z_up_to_y_up, {1, 3, -2}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fn(v), c.expected);
    EXPECT_EQ(float3_y_up_a_to_z_up(float3_z_up_to_y_up_a(v)), v);

    const quaternion q{1, 2, 3, 4};
    // The quaternion's x, y, z are swizzled like a vector, and w is kept.
    EXPECT_EQ(quaternion_z_up_to_y_up_a(q), (quaternion{2, 3, 1, 4}));
    EXPECT_EQ(quaternion_y_up_a_to_z_up(quaternion{2, 3, 1, 4}), q);
}

TEST(Flags, AddAndTest) {
    uint32_t flags = 0;
    add_flags(&flags, 4u | 16u);
    add_flags(&flags, 4u);
    // 4 | 16 = 20; adding 4 again changes nothing.
    EXPECT_EQ(flags, 20u);
    EXPECT_TRUE(has_flags(flags, 4u));
    EXPECT_TRUE(has_flags(flags, 1u | 16u));  // any of the bits
    EXPECT_FALSE(has_flags(flags, 1u | 8u));
    // An empty mask matches nothing.
    EXPECT_FALSE(has_flags(flags, 0u));
}

}  // namespace
}  // namespace vorn
