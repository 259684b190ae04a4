#include "emulators/vulkan_layer/h264/rate_control.h"

#include <algorithm>
#include <cmath>

namespace vorn::h264 {

void RateControl::reset(const RateControlSettings& settings) {
    mSettings = settings;
    mFullness = double(settings.bitrate) * double(settings.initialVirtualBufferMs) / 1000.0;
    mComplexity[0] = 0.0;
    mComplexity[1] = 0.0;
}

void RateControl::update(const RateControlSettings& settings) {
    const double ratio = buffer_bits() > 0.0 ? mFullness / buffer_bits() : 0.5;
    mSettings = settings;
    mFullness = ratio * buffer_bits();
}

double RateControl::bits_per_picture() const {
    const double rate = mSettings.frameRateDenominator != 0 && mSettings.frameRateNumerator != 0
                            ? double(mSettings.frameRateNumerator) / double(mSettings.frameRateDenominator)
                            : 30.0;
    return double(mSettings.bitrate) / rate;
}

double RateControl::buffer_bits() const { return double(mSettings.bitrate) * double(mSettings.virtualBufferMs) / 1000.0; }

int RateControl::next_qp(bool intra, uint32_t width, uint32_t height, uint64_t maxBits) const {
    // The budget: this picture's share, plus a quarter of the distance from
    // the bucket to half full; intra pictures may take a few shares more.
    double target = bits_per_picture() + 0.25 * (0.5 * buffer_bits() - mFullness);
    if (intra) target *= 3.0;
    target = std::clamp(target, bits_per_picture() * 0.1, double(maxBits) * 0.75);
    target = std::max(target, 1.0);

    double complexity = mComplexity[intra ? 0 : 1];
    if (complexity <= 0.0) complexity = mComplexity[intra ? 1 : 0] * (intra ? 3.0 : 1.0 / 3.0);
    // A first guess for a picture without history: about 0.4 bit per luma
    // sample at QP 30, what this coder spends on textured content.
    if (complexity <= 0.0) complexity = 0.4 * double(width) * double(height) * std::pow(2.0, 30.0 / 6.0);
    const int qp = int(std::lround(6.0 * std::log2(complexity / target)));
    return std::clamp(qp, std::max(mSettings.minQp, 0), std::min(mSettings.maxQp, 51));
}

void RateControl::picture_coded(bool intra, int qp, uint64_t bits) {
    mComplexity[intra ? 0 : 1] = std::max(double(bits), 1.0) * std::pow(2.0, qp / 6.0);
    mFullness = std::clamp(mFullness + double(bits) - bits_per_picture(), 0.0, buffer_bits());
}

}  // namespace vorn::h264
