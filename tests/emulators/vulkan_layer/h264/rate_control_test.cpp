/*
 * Exercises the rate controller with a picture-size model standing in for the coder. Each picture
 * asks next_qp for a QP, takes the model's size at that QP, and reports it back through
 * picture_coded, which moves the buffer fullness. The checks cover the average spend against the
 * bitrate, fullness staying within the virtual buffer, a lower bitrate giving a higher QP, a
 * per-picture bit limit raising the QP, and clamping to minQp and maxQp.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "emulators/vulkan_layer/h264/rate_control.h"

namespace vorn::test {
namespace {

// A picture whose size halves every 6 QP, as the controller's model assumes,
// with intra pictures four times the size of predicted ones.
uint64_t model_bits(bool intra, int qp) { return uint64_t((intra ? 4.0 : 1.0) * 2.0e6 * std::pow(2.0, -qp / 6.0)); }

struct RunResult {
    double averageBits;
    int lastQp;
    double minFullness;
    double maxFullness;
};

RunResult run(uint64_t bitrate, int pictures, uint64_t maxBits = UINT64_MAX) {
    h264::RateControlSettings settings;
    settings.bitrate = bitrate;
    settings.frameRateNumerator = 25;
    settings.virtualBufferMs = 200;
    settings.initialVirtualBufferMs = 100;
    h264::RateControl control;
    control.reset(settings);
    // The minimum starts huge and the maximum starts at −1, so the first picture sets both.
    RunResult result = {0.0, 0, 1e30, -1.0};
    for (int i = 0; i < pictures; ++i) {
        // Pictures 0, 10, 20 and so on are intra.
        const bool intra = i % 10 == 0;
        const int qp = control.next_qp(intra, 640, 480, maxBits);
        const uint64_t bits = model_bits(intra, qp);
        control.picture_coded(intra, qp, bits);
        // Each picture adds its share of the mean.
        result.averageBits += double(bits) / pictures;
        result.lastQp = qp;
        result.minFullness = std::min(result.minFullness, control.fullness_bits());
        result.maxFullness = std::max(result.maxFullness, control.fullness_bits());
    }
    return result;
}

TEST(H264RateControl, SpendsTheBitrateOnAverage) {
    for (uint64_t bitrate : {500'000ull, 2'000'000ull, 8'000'000ull}) {
        const RunResult r = run(bitrate, 200);
        // 500,000 bits per second at 25 pictures per second is 20,000 bits per picture.
        const double perPicture = double(bitrate) / 25.0;
        EXPECT_NEAR(r.averageBits / perPicture, 1.0, 0.2) << bitrate;
        EXPECT_GE(r.minFullness, 0.0);
        // A 200 ms buffer holds a fifth of a second's bits: 400,000 at 2 Mbit/s.
        EXPECT_LE(r.maxFullness, double(bitrate) * 0.2);
    }
}

TEST(H264RateControl, LowerBitrateRaisesTheQp) {
    EXPECT_GT(run(500'000, 50).lastQp, run(4'000'000, 50).lastQp);
}

TEST(H264RateControl, RoomInTheBitstreamBufferBoundsThePicture) {
    h264::RateControlSettings settings;
    settings.bitrate = 100'000'000;
    h264::RateControl control;
    control.reset(settings);
    // One intra picture is recorded first, so the controller has a size to scale from.
    control.picture_coded(true, 20, model_bits(true, 20));
    const int unbounded = control.next_qp(true, 640, 480, UINT64_MAX);
    // The model gives about 794,000 bits at QP 20, and needs QP 32 (about 198,000 bits) to fit
    // within 200,000.
    const int bounded = control.next_qp(true, 640, 480, 200'000);
    EXPECT_GT(bounded, unbounded);
    EXPECT_LE(model_bits(true, bounded), 200'000u);
}

TEST(H264RateControl, QpStaysWithinTheBounds) {
    h264::RateControlSettings settings;
    settings.bitrate = 1'000;
    settings.minQp = 10;
    settings.maxQp = 40;
    h264::RateControl control;
    control.reset(settings);
    // 1,000 bits per second cannot pay for a 1080p intra picture, so the QP stops at maxQp.
    EXPECT_EQ(control.next_qp(true, 1920, 1080, UINT64_MAX), 40);
    settings.bitrate = 1'000'000'000;
    control.update(settings);
    control.picture_coded(false, 40, 100);
    // At 1 Gbit/s, a 16 × 16 picture needs almost nothing, so the QP falls to minQp.
    EXPECT_EQ(control.next_qp(false, 16, 16, UINT64_MAX), 10);
}

}  // namespace
}  // namespace vorn::test
