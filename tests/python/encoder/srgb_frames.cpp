#include "tests/python/encoder/srgb_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vorn::test {

namespace {

uint8_t to_byte(double v) { return uint8_t(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

}  // namespace

std::vector<uint8_t> make_srgb_frame(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    const double cx = width * (0.3 + 0.05 * (seed % 7));
    const double cy = height * (0.6 - 0.04 * (seed % 5));
    const double radius = std::min(width, height) * 0.25;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            const bool inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius;
            p[0] = uint8_t(x * 255 / std::max(1u, width - 1) + seed * 11);
            p[1] = inside ? uint8_t(230 - (x ^ y) % 17) : uint8_t(y * 255 / std::max(1u, height - 1));
            p[2] = uint8_t((x * 7 + y * 13 + seed * 29) % 256);
        }
    }
    return rgb;
}

std::vector<uint8_t> reference_nv12(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
    const size_t n = size_t(width) * height;
    std::vector<uint8_t> nv12(n + n / 2);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &rgb[i * 3];
        nv12[i] = to_byte(16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0);
    }
    for (uint32_t y = 0; y < height / 2; ++y) {
        for (uint32_t x = 0; x < width / 2; ++x) {
            double r = 0, g = 0, b = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint8_t* p = &rgb[((size_t(2 * y + k / 2) * width) + 2 * x + k % 2) * 3];
                r += p[0] / 4.0;
                g += p[1] / 4.0;
                b += p[2] / 4.0;
            }
            uint8_t* c = &nv12[n + size_t(y) * width + 2 * x];
            c[0] = to_byte(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
            c[1] = to_byte(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
        }
    }
    return nv12;
}

ByteDifference largest_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    ByteDifference d;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const int diff = std::abs(int(a[i]) - int(b[i]));
        if (diff > d.largest) d = {diff, i};
    }
    return d;
}

}  // namespace vorn::test
