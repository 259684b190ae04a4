#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/colour.h"
#include "core/colour_packing.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

TEST(ColourPacking, Rgba8) {
    struct Case {
        float4 colour;
        uint32_t expected;
    } cases[] = {
        {{1, 0.5f, 0, 1}, 0xFF0080FFu},  // R 255, G 128, B 0, A 255
        {{0, 0, 0, 0}, 0u},
        {{0.2f, 0.4f, 0.6f, 0.8f}, 0xCC996633u},
        {{1.0f / 255 * 1.49f, 0, 0, 0}, 0x01u},  // adds 0.5, then truncates
        {{-0.001f, 0, 0, 0}, 0x00u},
        {{1.2f, 0, 0, 0}, 306u & 0xFFu},  // no clamping: the low 8 bits are kept
    };
    for (const Case& c : cases) EXPECT_EQ(float4_to_rgba8(c.colour), c.expected) << testing::PrintToString(c.colour);
    EXPECT_EQ(float3_to_rgb8({1, 0.5f, 0}), 0x000080FFu);
    // Outside the int range, and NaN, do not trap.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(float4_to_rgba8({nan, 1e20f, -1e20f, 1}) >> 24, 0xFFu);

    EXPECT_EQ(rgba8_to_float4(0xFF0080FFu), (float4{1, 128.0f / 255, 0, 1}));
    EXPECT_EQ(rgb8_to_float3(0xFF0080FFu), (float3{1, 128.0f / 255, 0}));
    for (uint32_t word : {0x01020304u, 0xFFFFFFFFu, 0x80FF7F00u}) EXPECT_EQ(float4_to_rgba8(rgba8_to_float4(word)), word);
}

TEST(ColourPacking, R11G11B10F) {
    // 1.0 is half 0x3C00: R = G = 0x3C0 (11 bits), B = 0x1E0 (10 bits).
    EXPECT_EQ(float3_to_r11g11b10f({1, 1, 1}), 0x3C0u | (0x3C0u << 11) | (0x1E0u << 22));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float3 colour;
        float3 expected;
    } cases[] = {
        {{1, 2, 0.5f}, {1, 2, 0.5f}},
        {{-1, 0, 0}, {0, 0, 0}},          // negative packs 0
        {{-0.0f, -0.0f, -0.0f}, {0, 0, 0}},  // no sign bit leaks into the field
        {{nan, 0.25f, nan}, {0, 0.25f, 0}},
        // Dropped mantissa bits are truncated: 1 + 31/1024 keeps 4 bits of
        // mantissa for R and G (1 + 16/1024) and 5 for B (1.0).
        {{1 + 31.0f / 1024, 1 + 31.0f / 1024, 1 + 31.0f / 1024}, {1.015625f, 1.015625f, 1.0f}},
        {{1e6f, 65504.0f, 1e6f}, {std::numeric_limits<float>::infinity(), 65024.0f, std::numeric_limits<float>::infinity()}},
    };
    for (const Case& c : cases) {
        const uint32_t word = float3_to_r11g11b10f(c.colour);
        EXPECT_EQ(r11g11b10f_to_float3(word), c.expected) << testing::PrintToString(c.colour) << " word " << std::hex << word;
    }
    EXPECT_EQ(float3_to_r11g11b10f({-1, 0, 0}) & 0x7FFu, 0u);
    EXPECT_EQ(float3_to_r11g11b10f({-0.0f, -0.0f, -0.0f}), 0u);
}

TEST(Colour, SrgbTransferBranches) {
    EXPECT_EQ(srgb_to_linear(0.04045f), 0.04045f / 12.92f);  // the threshold is on the linear side
    EXPECT_EQ(srgb_to_linear(0.5f), std::pow(0.555f / 1.055f, 2.4f));
    EXPECT_NEAR(srgb_to_linear(0.5f), 0.2140411f, 1e-6f);
    EXPECT_EQ(srgb_to_linear(0.0f), 0.0f);
    EXPECT_NEAR(srgb_to_linear(1.0f), 1.0f, 1e-6f);

    EXPECT_EQ(linear_to_srgb(0.0031308f), 0.0031308f * 12.92321f);  // 12.92321, not 12.92
    EXPECT_NEAR(linear_to_srgb(0.5f), 0.7353569f, 1e-6f);
    EXPECT_NEAR(linear_to_srgb(1.0f), 1.0f, 1e-6f);
    for (float c : {0.01f, 0.2f, 0.5f, 0.9f}) EXPECT_NEAR(linear_to_srgb(srgb_to_linear(c)), c, 1e-5f);

    const float4 colour{0.5f, 0.04045f, 1.0f, 0.5f};
    const float4 linear = srgb_to_linear(colour);
    EXPECT_EQ(linear.w, 0.5f);  // alpha untouched
    EXPECT_EQ(linear.x, srgb_to_linear(0.5f));
    EXPECT_EQ(linear.y, srgb_to_linear(0.04045f));
    EXPECT_EQ(linear_to_srgb(linear).w, 0.5f);
    EXPECT_EQ(srgb_to_linear(float3{0.5f, 0.04045f, 1.0f}), linear.xyz());
    EXPECT_EQ(linear_to_srgb(float3{0.5f, 0.001f, 0}), (float3{linear_to_srgb(0.5f), linear_to_srgb(0.001f), 0}));
}

TEST(Colour, Rgba8Averages) {
    // Truncating per byte: red bytes 1, 1, 1, 0 give 0; no carry between bytes.
    EXPECT_EQ(rgba8_average4(0x01u, 0x01u, 0x01u, 0x00u), 0u);
    EXPECT_EQ(rgba8_average4(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(rgba8_average4(0x04030201u, 0x08070605u, 0x0C0B0A09u, 0x100F0E0Du), 0x0A090807u);

    // Black and white averaged in linear light: 0.5 linear is 188 in sRGB; alpha
    // is averaged as stored and rounded (0.5 → 128).
    EXPECT_EQ(rgba8_srgb_average4(0x00000000u, 0x00000000u, 0xFFFFFFFFu, 0xFFFFFFFFu), 0x80BCBCBCu);
    for (uint32_t texel : {0x00000000u, 0xFF808080u, 0x7F10C0F0u}) EXPECT_EQ(rgba8_srgb_average4(texel, texel, texel, texel), texel);
}

}  // namespace
}  // namespace vorn
