/*
 * Computes SMAA's area and search lookup textures as bytes, using the layout helpers in
 * smaa_shared.h. run_area models a run's silhouette as two straight pieces that meet at zero at
 * the run's middle. It integrates the part above zero and the part below zero separately over the
 * pixel's unit span. area_texture evaluates this for every pair of crossing codes and distances
 * and stores the two shares at the texel that smaa_area_texel picks. search_texture fills the
 * lower and higher delta halves of its table for each crossing and run value the shared helper
 * accepts.
 */
#include "tools/smaa_textures.h"

#include <algorithm>
#include <cmath>

#include "shaders/shared/smaa_shared.h"

namespace vorn::smaa {

namespace {

// The integral of max(v, 0) over [x0, x1] for v linear from v0 to v1.
double positive_part(double x0, double x1, double v0, double v1) {
    const double width = x1 - x0;
    if (v0 >= 0.0 && v1 >= 0.0) return 0.5 * (v0 + v1) * width;
    if (v0 <= 0.0 && v1 <= 0.0) return 0.0;
    // One sign change: the triangle on the positive side of the zero.
    const double zero = v0 / (v0 - v1) * width;
    return v0 > 0.0 ? 0.5 * v0 * zero : 0.5 * v1 * (width - zero);
}

// Straight from h1 at x = 0 down to 0 at the middle, then from 0 up to h2 at x = length.
double silhouette(double h1, double h2, double length, double x) {
    const double middle = 0.5 * length;
    return x <= middle ? h1 * (1.0 - x / middle) : h2 * (x / middle - 1.0);
}

// Out-of-range shares are clamped before rounding, and 0.5 rounds to 128.
uint8_t to_byte(double value) { return uint8_t(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }

}  // namespace

Area run_area(uint32_t code1, uint32_t code2, uint32_t d1, uint32_t d2) {
    const double h1 = gpu::smaa_crossing_offset(code1);
    const double h2 = gpu::smaa_crossing_offset(code2);
    const double length = double(d1) + double(d2) + 1.0;
    // The pixel spans [d1, d1 + 1]; the silhouette bends at the middle.
    double cuts[3] = {double(d1), double(d1) + 1.0, 0.0};
    uint32_t cutCount = 2;
    const double middle = 0.5 * length;
    // positive_part needs v to be linear on each piece, so the span is split where the silhouette
    // bends. With d1 = d2 = 0 the length is 1, the middle is 0.5 and the cuts become 0, 0.5 and 1.
    if (middle > cuts[0] && middle < cuts[1]) {
        cuts[2] = cuts[1];
        cuts[1] = middle;
        cutCount = 3;
    }
    Area area;
    for (uint32_t i = 0; i + 1 < cutCount; ++i) {
        const double v0 = silhouette(h1, h2, length, cuts[i]);
        const double v1 = silhouette(h1, h2, length, cuts[i + 1]);
        area.own += positive_part(cuts[i], cuts[i + 1], v0, v1);
        // Negating v measures the part below zero, on the other side of the edge from own.
        area.other += positive_part(cuts[i], cuts[i + 1], -v0, -v1);
    }
    return area;
}

std::vector<uint8_t> area_texture() {
    const uint32_t size = gpu::kSmaaAreaSize;
    std::vector<uint8_t> texels(size_t(size) * size * 3, 0);
    for (uint32_t code1 = 0; code1 < gpu::kSmaaCrossingCodes; ++code1)
        for (uint32_t code2 = 0; code2 < gpu::kSmaaCrossingCodes; ++code2)
            for (uint32_t d1 = 0; d1 < gpu::kSmaaAreaDistances; ++d1)
                for (uint32_t d2 = 0; d2 < gpu::kSmaaAreaDistances; ++d2) {
                    const Area area = run_area(code1, code2, d1, d2);
                    const gpu::uint2 texel = gpu::smaa_area_texel(code1, code2, d1, d2);
                    uint8_t* out = &texels[(size_t(texel.y) * size + texel.x) * 3];
                    out[0] = to_byte(area.own);
                    // The third byte keeps its initial 0, and texels no pattern maps to stay all
                    // zero.
                    out[1] = to_byte(area.other);
                }
    return texels;
}

std::vector<uint8_t> search_texture() {
    std::vector<uint8_t> texels(size_t(gpu::kSmaaSearchWidth) * gpu::kSmaaSearchHeight, 0);
    for (uint32_t crossing = 0; crossing <= 32; ++crossing)
        for (uint32_t run = 0; run <= 32; ++run) {
            const uint32_t crossingBits = gpu::smaa_pair_bits(crossing);
            const uint32_t runBits = gpu::smaa_pair_bits(run);
            // Values the shared helper marks with all ones are skipped, so their bytes stay 0.
            if (crossingBits == 0xFFFFFFFFu || runBits == 0xFFFFFFFFu) continue;
            const size_t row = size_t(run) * gpu::kSmaaSearchWidth;
            texels[row + crossing] = uint8_t(gpu::smaa_search_delta_lower(crossingBits, runBits) * uint32_t(gpu::kSmaaSearchScale));
            texels[row + gpu::kSmaaSearchDirection + crossing] =
                uint8_t(gpu::smaa_search_delta_higher(crossingBits, runBits) * uint32_t(gpu::kSmaaSearchScale));
        }
    return texels;
}

}  // namespace vorn::smaa
