#pragma once
// Constant-bitrate rate control of the coder. A leaky bucket the size of the
// virtual buffer fills with each coded picture and drains at the bitrate; the
// QP of the next picture comes from a model of how its type's size falls with
// QP (halving every 6), aimed at the per-picture budget corrected toward a
// half-full bucket.

#include <cstdint>

namespace vorn::h264 {

struct RateControlSettings {
    uint64_t bitrate = 0;  // bits per second
    uint32_t frameRateNumerator = 30;
    uint32_t frameRateDenominator = 1;
    uint32_t virtualBufferMs = 1000;
    uint32_t initialVirtualBufferMs = 500;
    int minQp = 0;
    int maxQp = 51;
};

class RateControl {
public:
    // Starts over: the bucket at its initial fullness, no picture seen yet.
    void reset(const RateControlSettings& settings);
    // Changes the bitrate, frame rate or bounds without forgetting the model.
    void update(const RateControlSettings& settings);

    // QP for the next picture of width × height samples; at most maxBits may
    // be spent on it (the bitstream buffer's room).
    int next_qp(bool intra, uint32_t width, uint32_t height, uint64_t maxBits) const;
    // Records what a picture coded at qp cost.
    void picture_coded(bool intra, int qp, uint64_t bits);

    const RateControlSettings& settings() const { return mSettings; }
    double fullness_bits() const { return mFullness; }

private:
    double bits_per_picture() const;
    double buffer_bits() const;

    RateControlSettings mSettings;
    double mFullness = 0.0;
    // Per type (0 intra, 1 predicted): bits × 2^(qp/6) of the last picture,
    // 0 before the first.
    double mComplexity[2] = {0.0, 0.0};
};

}  // namespace vorn::h264
