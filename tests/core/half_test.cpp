#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/half.h"

namespace vorn {
namespace {

float from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(Half, FloatToHalfTable) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        uint16_t expected;
    } cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},  // rounds up to 2^16: infinity
        {65519.0f, 0x7BFF},
        {1.0e6f, 0x7C00},
        {-1.0e6f, 0xFC00},
        {std::ldexp(1.0f, -14), 0x0400},  // smallest normal half
        {std::ldexp(1.0f, -15), 0x0000},  // would be subnormal: flushed
        {-std::ldexp(1.0f, -15), 0x8000},
        {std::ldexp(1.0f, -20), 0x0000},
        {inf, 0x7C00},
        {-inf, 0xFC00},
        {0.1f, 0x2E66},
        {from_bits(0x3F800FFF), 0x3C00},  // just below half a step: down
        {from_bits(0x3F801FFF), 0x3C01},  // above half a step: up
        // An exact tie rounds up in magnitude, not to even.
        {from_bits(0x3F801000), 0x3C01},
        {from_bits(0xBF801000), 0xBC01},
        // Kept lowest bit 1 and remainder 0x0FFF also rounds up.
        {from_bits(0x3F802FFF), 0x3C02},
        {from_bits(0x3F803000), 0x3C02},
        // Rounding carries into the exponent.
        {from_bits(0x3FFFF000), 0x4000},
    };
    for (const Case& c : cases) EXPECT_EQ(float_to_half(c.value), c.expected) << c.value << " bits " << std::hex << std::bit_cast<uint32_t>(c.value);
}

TEST(Half, NaNStaysQuiet) {
    const uint32_t nans[] = {0x7FC00000u, 0x7F800001u, 0xFFFFFFFFu, 0x7FA00000u};
    for (uint32_t bits : nans) {
        const uint16_t h = float_to_half(from_bits(bits));
        EXPECT_GE(h & 0x7FFFu, 0x7E00u) << std::hex << bits;
        EXPECT_EQ(h & 0x8000u, (bits >> 16) & 0x8000u);
        EXPECT_TRUE(std::isnan(half_to_float(h)));
    }
    EXPECT_EQ(float_to_half(from_bits(0x7FA00000u)), 0x7F00u);  // payload kept, quiet bit set
}

TEST(Half, HalfToFloatTable) {
    struct Case {
        uint16_t half;
        float expected;
    } cases[] = {
        {0x3C00, 1.0f}, {0xC000, -2.0f}, {0x7BFF, 65504.0f}, {0x0400, std::ldexp(1.0f, -14)}, {0x3555, 0.333251953125f},
    };
    for (const Case& c : cases) EXPECT_EQ(half_to_float(c.half), c.expected) << std::hex << c.half;
    EXPECT_EQ(std::bit_cast<uint32_t>(half_to_float(0x0001)), 0u);      // subnormal reads as zero
    EXPECT_EQ(std::bit_cast<uint32_t>(half_to_float(0x83FF)), 0x80000000u);  // with its sign
    EXPECT_EQ(half_to_float(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

TEST(Half, EveryNormalHalfRoundTrips) {
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const uint32_t exponent = (h >> 10) & 0x1F;
        const uint16_t back = float_to_half(half_to_float(uint16_t(h)));
        if (exponent == 0) {
            EXPECT_EQ(back, h & 0x8000u) << std::hex << h;
        } else if (exponent < 31 || (h & 0x3FF) == 0) {
            EXPECT_EQ(back, h) << std::hex << h;
        }
    }
}

}  // namespace
}  // namespace vorn
