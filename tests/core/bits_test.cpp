/*
 * Tests the bit helpers: zero counts, a 32-bit integer hash, power-of-two and alignment checks,
 * spreading 21 bits three apart, and 64-bit byte swapping.
 */
#include <gtest/gtest.h>

#include "core/bits.h"

namespace vorn {
namespace {

TEST(Bits, ZeroCounts) {
    struct Case32 {
        uint32_t x, leading, trailing;
    } cases32[] = {{1, 31, 0}, {0x80000000u, 0, 31}, {0x00F0u, 24, 4}, {0xFFFFFFFFu, 0, 0}};
    for (const Case32& c : cases32) {
        EXPECT_EQ(count_leading_zeros32(c.x), c.leading) << std::hex << c.x;
        EXPECT_EQ(count_trailing_zeros32(c.x), c.trailing) << std::hex << c.x;
    }
    // For zero, the trailing count is the full width, 32.
    EXPECT_EQ(count_trailing_zeros32(0), 32u);

    struct Case64 {
        uint64_t x;
        uint32_t leading, trailing;
    } cases64[] = {{1, 63, 0}, {0x8000000000000000ull, 0, 63}, {0x0000010000000000ull, 23, 40}, {0xFFFFFFFFFFFFFFFFull, 0, 0}};
    for (const Case64& c : cases64) {
        EXPECT_EQ(count_leading_zeros64(c.x), c.leading) << std::hex << c.x;
        EXPECT_EQ(count_trailing_zeros64(c.x), c.trailing) << std::hex << c.x;
    }
    EXPECT_EQ(count_trailing_zeros64(0), 64u);
}

TEST(Bits, HashU32) {
    EXPECT_EQ(hash_u32(0), 0u);
    // Traced through the steps below: 1 × 1025 = 1025; ^ (1025 >> 6) gives 1041; × 9 gives 9369; ^
    // (9369 >> 11) gives 9373; × 32769 gives 307143837 = 0x124EA49D.
    EXPECT_EQ(hash_u32(1), 0x124EA49Du);
    // Every step wraps modulo 2^32.
    uint32_t x = 0xDEADBEEFu;
    x *= 1025u;
    x ^= x >> 6;
    x *= 9u;
    x ^= x >> 11;
    x *= 32769u;
    EXPECT_EQ(hash_u32(0xDEADBEEFu), x);
}

TEST(Bits, PowerOfTwoAndAlignment) {
    // The test expects 0 to count as a power of two.
    EXPECT_TRUE(is_power_of_two(0));
    EXPECT_TRUE(is_power_of_two(1));
    EXPECT_TRUE(is_power_of_two(64));
    EXPECT_TRUE(is_power_of_two(0x80000000u));
    EXPECT_FALSE(is_power_of_two(24));
    EXPECT_FALSE(is_power_of_two(3));

    struct Case {
        uint32_t value, alignment, expected;
    } cases[] = {{13, 8, 16}, {16, 8, 16}, {0, 16, 0}, {1, 1, 1}, {17, 16, 32}, {1, 256, 256}};
    // Results round up to the next multiple; values already aligned, including 0, stay unchanged.
    for (const Case& c : cases) EXPECT_EQ(align_up(c.value, c.alignment), c.expected) << c.value << " " << c.alignment;
}

TEST(Bits, ExpandBits3d) {
    EXPECT_EQ(expand_bits_3d(0x1FFFFF), 0x1249249249249249ull);
    // Only the low 21 bits are used, so setting higher bits changes nothing.
    EXPECT_EQ(expand_bits_3d(0xFFFFFFFFu), 0x1249249249249249ull);
    EXPECT_EQ(expand_bits_3d(0), 0u);
    EXPECT_EQ(expand_bits_3d(1), 1u);
    // Bit i moves to bit 3i: bits 0 and 2 become bits 0 and 6.
    EXPECT_EQ(expand_bits_3d(0b101), 0b1000001ull);
    EXPECT_EQ(expand_bits_3d(1u << 20), 1ull << 60);
    for (uint32_t bit = 0; bit < 21; ++bit) EXPECT_EQ(expand_bits_3d(1u << bit), 1ull << (3 * bit)) << bit;
}

TEST(Bits, ByteSwap64) {
    EXPECT_EQ(byte_swap64(0x0102030405060708ull), 0x0807060504030201ull);
    // Swapping twice restores the value.
    EXPECT_EQ(byte_swap64(byte_swap64(0xDEADBEEFCAFEF00Dull)), 0xDEADBEEFCAFEF00Dull);
    EXPECT_EQ(byte_swap64(0xFFull), 0xFF00000000000000ull);
}

}  // namespace
}  // namespace vorn
