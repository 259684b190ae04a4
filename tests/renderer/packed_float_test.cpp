// Unbiased stores into B10G11R11 images, on the CPU: every result is a
// value the format holds exactly, values it holds stay as they are, and the
// mean of many stores of one value is that value. (The engine's own
// conversion flushes the format's subnormal values, which the GPU keeps:
// below 2^-14 a value it holds is a multiple of the subnormal step.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/colour_packing.h"
#include "shaders/shared/packed_float_shared.h"

namespace vorn {
namespace {

// What a B10G11R11 texel of the value reads back as.
float3 stored(float3 value) { return r11g11b10f_to_float3(float3_to_r11g11b10f(value)); }

TEST(PackedFloat, RoundsToAValueTheFormatHolds) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> exponent(-22.0f, 16.0f), uniform(0.0f, 1.0f);
    constexpr float kMinNormal = 0x1.0p-14f;
    for (int i = 0; i < 20000; ++i) {
        const float value = std::exp2(exponent(random));
        const float3 rounded = gpu::packed_float_round_rgb({value, value, value}, {uniform(random), uniform(random), uniform(random)});
        // One of the two neighbours: no farther than one step.
        const float redStep = std::max(value, kMinNormal) / 64.0f, blueStep = std::max(value, kMinNormal) / 32.0f;
        EXPECT_LE(std::fabs(rounded.x - value), redStep) << value;
        EXPECT_LE(std::fabs(rounded.z - value), blueStep) << value;
        if (value >= kMinNormal) {
            EXPECT_EQ(stored(rounded), rounded) << value;
        } else {
            EXPECT_EQ(std::fmod(rounded.x, kMinNormal / 64.0f), 0.0f) << value;
            EXPECT_EQ(std::fmod(rounded.z, kMinNormal / 32.0f), 0.0f) << value;
        }
    }
}

TEST(PackedFloat, KeepsWhatTheFormatHoldsAndClampsTheRest) {
    for (float value : {0.0f, 1.0f, 0.75f, 1.5f, 65024.0f, 0x1.0p-14f, 0x1.0p-20f, 3.0f * 0x1.0p-17f}) {
        for (float u : {0.0f, 0.5f, 0.999f}) EXPECT_EQ(gpu::packed_float_round(value, 6, u), value) << value << " " << u;
    }
    EXPECT_EQ(gpu::packed_float_round(-1.0f, 6, 0.5f), 0.0f);
    EXPECT_EQ(gpu::packed_float_round(1.0e9f, 6, 0.5f), 65024.0f);
    EXPECT_EQ(gpu::packed_float_round(1.0e9f, 5, 0.5f), 64512.0f);
}

TEST(PackedFloat, TheMeanOfManyStoresIsTheValue) {
    std::mt19937 random(12);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    // Between two steps of each channel, and below the normal range.
    for (float value : {0.9951f, 1.0123f, 37.3f, 0x1.3p-16f}) {
        double red = 0.0, blue = 0.0;
        constexpr int kStores = 200000;
        for (int i = 0; i < kStores; ++i) {
            red += gpu::packed_float_round(value, 6, uniform(random));
            blue += gpu::packed_float_round(value, 5, uniform(random));
        }
        EXPECT_NEAR(red / kStores, value, value * 2e-4) << value;
        EXPECT_NEAR(blue / kStores, value, value * 4e-4) << value;
    }
}

}  // namespace
}  // namespace vorn
