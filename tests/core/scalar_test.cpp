/*
 * Checks the scalar helpers against fixed tables of inputs and expected outputs: rounded-up base-2
 * logarithms, bit counts and a bitwise select, sign helpers with two modes that treat signed zero
 * and NaN differently, a sigmoid, a remainder kept non-negative, and a pixel spread angle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/scalar.h"

namespace vorn {
namespace {

TEST(Scalar, CeilLog2) {
    // Zero maps to 0 like 1, a power of two gives its exponent and one above it adds one (1025
    // gives 11); 0x80000001 and 0xFFFFFFFF give 32, so results can exceed 31.
    const uint32_t cases[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1024, 10}, {1025, 11}, {0x80000000u, 31},
                                 {0x80000001u, 32}, {0xFFFFFFFFu, 32}};
    for (const auto& c : cases) EXPECT_EQ(ceil_log2(c[0]), c[1]) << c[0];
}

TEST(Scalar, BitCountsAndSelect) {
    EXPECT_EQ(count_set_bits32(0), 0u);
    // Three 0xF0 bytes give 4 bits each and 0xF1 gives 5, so 17.
    EXPECT_EQ(count_set_bits32(0xF0F0F0F1u), 17u);
    EXPECT_EQ(count_set_bits32(0xFFFFFFFFu), 32u);
    EXPECT_EQ(count_set_bits64(0xFFFFFFFFFFFFFFFFull), 64u);
    EXPECT_EQ(count_set_bits64(0x8000000100000001ull), 3u);
    // Bits come from the second argument where the mask is set and from the third where it is
    // clear: bytes 0x12 and 0x56 from the first value, 0xBC and 0xF0 from the second.
    EXPECT_EQ(bit_select(0xFF00FF00u, 0x12345678u, 0x9ABCDEF0u), 0x12BC56F0u);
}

TEST(Scalar, SignHelpers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In comparison mode -0.0 counts as non-negative and NaN as negative; in bit mode the sign bit
    // decides, so -0.0 counts as negative and this NaN as positive.
    struct Case {
        bool byComparison;
        float magnitude, source, expected;
    } cases[] = {
        {true, -3, 2, 3},  {true, 3, -2, -3},  {true, -3, -0.0f, 3},  {true, 3, nan, -3},
        {false, -3, 2, 3}, {false, 3, -2, -3}, {false, 3, -0.0f, -3}, {false, -3, 0.0f, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(copy_sign(c.byComparison, c.magnitude, c.source), c.expected) << c.byComparison << " " << c.source;
    EXPECT_EQ(sign_of(true, -0.0f), 1.0f);
    EXPECT_EQ(sign_of(false, -0.0f), -1.0f);
    EXPECT_EQ(sign_of(true, nan), -1.0f);
    EXPECT_EQ(sign_of(false, nan), 1.0f);
    EXPECT_EQ(sign_of(true, -5.0f), -1.0f);
    EXPECT_EQ(sign_of(false, 5.0f), 1.0f);
}

TEST(Scalar, SigmoidAndRemainder) {
    EXPECT_EQ(sigmoid(0.0f), 0.5f);
    EXPECT_NEAR(sigmoid(2.0f), 0.880797f, 1e-6f);
    EXPECT_NEAR(sigmoid(-2.0f), 1.0f - 0.880797f, 1e-6f);
    // A negative remainder is shifted up by the divisor, so -1 mod 3 gives 2 and -0.25 mod 1 gives
    // 0.75, while 7 mod -3 stays 1.
    const float cases[][3] = {{-1, 3, 2}, {4, 3, 1}, {-3, 3, 0}, {2.5f, 1, 0.5f}, {-0.25f, 1, 0.75f}, {7, -3, 1}};
    for (const auto& c : cases) EXPECT_EQ(fmod_positive(c[0], c[1]), c[2]) << c[0] << " mod " << c[1];
}

TEST(Scalar, PixelSpreadAngle) {
    // tan(π/4) = 1: atan(2 / height), widened by (0.5 / aspect + 0.5).
    EXPECT_NEAR(pixel_spread_angle(2, 1.5707964f, 1.0f), 0.7853982f, 1e-6f);
    // Aspect 2 widens by 0.5 / 2 + 0.5 = 0.75, and height 100 gives atan(2 / 100).
    EXPECT_NEAR(pixel_spread_angle(100, 1.5707964f, 2.0f), 0.75f * std::atan(0.02f), 1e-7f);
}

}  // namespace
}  // namespace vorn
