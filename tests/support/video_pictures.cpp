#include "tests/support/video_pictures.h"

#include <algorithm>
#include <cmath>

namespace vorn::test {

std::vector<uint8_t> make_nv12(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint8_t> picture(size_t(width) * height * 3 / 2);
    uint32_t noise = 0x9E3779B9u * (seed + 1);
    const double cx = width * (0.3 + 0.1 * (seed % 5));
    const double cy = height * (0.6 - 0.07 * (seed % 3));
    const double radius = std::min(width, height) * 0.3;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double d = std::hypot(x - cx, y - cy);
            double value = 40.0 + 150.0 * x / width + 40.0 * std::sin((y + 3.0 * seed) * 0.35);
            if (d < radius) value = 230.0 - 60.0 * d / radius;
            value += double((noise >> 24) & 7) - 3.5;
            picture[size_t(y) * width + x] = uint8_t(std::clamp(value, 0.0, 255.0));
        }
    }
    uint8_t* chroma = picture.data() + size_t(width) * height;
    for (uint32_t y = 0; y < height / 2; ++y) {
        for (uint32_t x = 0; x < width / 2; ++x) {
            chroma[size_t(y) * width + 2 * x] = uint8_t(96 + (x * 64) / (width / 2) + (seed * 13) % 32);
            chroma[size_t(y) * width + 2 * x + 1] = uint8_t(160 - (y * 64) / (height / 2));
        }
    }
    return picture;
}

}  // namespace vorn::test
