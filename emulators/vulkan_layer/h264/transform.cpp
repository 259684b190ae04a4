/*
 * Implements the H.264 4x4 core transform, the Hadamard transforms for Intra 16x16 luma DC and
 * 4:2:0 chroma DC, and their quantisation and scaling. The forward path runs residual, then
 * forward_transform_4x4, then quantize_4x4 for each coefficient. For blocks whose DC is coded
 * apart, the DCs go through quantize_luma_dc or quantize_chroma_dc. Reconstruction reverses these
 * steps through the dequantize functions and inverse_transform_4x4. Quantisation and scaling both
 * pick a table entry by qp % 6 and a position class, and shift by qp / 6.
 */
#include "emulators/vulkan_layer/h264/transform.h"

#include <algorithm>
#include <cstdlib>

namespace vorn::h264 {

// For example, scan position 2 maps to raster index 4 (x 0, y 1).
const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

namespace {

// Chroma QP for luma QP plus offset at and above 30.
constexpr uint8_t kChromaQpAbove29[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                          36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// normAdjust4x4 by qP % 6 for the three position classes: both indices even,
// both odd, mixed.
constexpr int32_t kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                       {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// The forward quantisation multipliers matching them (about 2^15 / (v·v')).
constexpr int32_t kQuantMultiplier[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                            {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};

// Classes index the columns of both tables. Raster 5 (x 1, y 1) is class 1, and raster 1 (x 1, y
// 0) is class 2.
int position_class(int raster) {
    const int x = raster & 3;
    const int y = raster >> 2;
    if ((x & 1) == 0 && (y & 1) == 0) return 0;
    if ((x & 1) == 1 && (y & 1) == 1) return 1;
    return 2;
}

// Flat scaling lists: LevelScale4x4 = 16 · normAdjust4x4.
int32_t level_scale(int qp, int raster) { return 16 * kNormAdjust[qp % 6][position_class(raster)]; }

// Works on the magnitude and restores the sign, so rounding is symmetric about zero. The 64-bit
// product keeps abs(value) * multiplier from overflowing.
int32_t quantize(int32_t value, int32_t multiplier, int shift, int32_t rounding) {
    const int64_t magnitude = (int64_t(std::abs(value)) * multiplier + rounding) >> shift;
    return value < 0 ? -int32_t(magnitude) : int32_t(magnitude);
}

}  // namespace

// The sum is clamped to 0..51 first. For example, 26 + 10 = 36 maps to table entry 6, which is 34.
int chroma_qp(int lumaQp, int chromaQpOffset) {
    const int index = std::clamp(lumaQp + chromaQpOffset, 0, 51);
    return index < 30 ? index : kChromaQpAbove29[index - 30];
}

// Rows first, then columns. Scaling is left to the quantisation multipliers. For example, a flat
// residual of 1 gives coefficient 0 = 16 and all others 0.
void forward_transform_4x4(const int32_t residual[16], int32_t coefficients[16]) {
    int32_t rows[16];
    for (int y = 0; y < 4; ++y) {
        const int32_t* r = residual + 4 * y;
        const int32_t s0 = r[0] + r[3], s1 = r[1] + r[2], d0 = r[0] - r[3], d1 = r[1] - r[2];
        rows[4 * y + 0] = s0 + s1;
        rows[4 * y + 1] = 2 * d0 + d1;
        rows[4 * y + 2] = s0 - s1;
        rows[4 * y + 3] = d0 - 2 * d1;
    }
    for (int x = 0; x < 4; ++x) {
        const int32_t s0 = rows[x] + rows[12 + x], s1 = rows[4 + x] + rows[8 + x];
        const int32_t d0 = rows[x] - rows[12 + x], d1 = rows[4 + x] - rows[8 + x];
        coefficients[x] = s0 + s1;
        coefficients[4 + x] = 2 * d0 + d1;
        coefficients[8 + x] = s0 - s1;
        coefficients[12 + x] = d0 - 2 * d1;
    }
}

// The odd inputs are halved with >> 1 exactly as the decoding process does, so the reconstruction
// matches a decoder.
void inverse_transform_4x4(const int32_t d[16], int32_t residual[16]) {
    // Each row first, then each column, as the decoding process orders them.
    int32_t f[16];
    for (int y = 0; y < 4; ++y) {
        const int32_t* r = d + 4 * y;
        const int32_t e0 = r[0] + r[2], e1 = r[0] - r[2], e2 = (r[1] >> 1) - r[3], e3 = r[1] + (r[3] >> 1);
        f[4 * y + 0] = e0 + e3;
        f[4 * y + 1] = e1 + e2;
        f[4 * y + 2] = e1 - e2;
        f[4 * y + 3] = e0 - e3;
    }
    for (int x = 0; x < 4; ++x) {
        const int32_t g0 = f[x] + f[8 + x], g1 = f[x] - f[8 + x];
        const int32_t g2 = (f[4 + x] >> 1) - f[12 + x], g3 = f[4 + x] + (f[12 + x] >> 1);
        residual[x] = (g0 + g3 + 32) >> 6;
        residual[4 + x] = (g1 + g2 + 32) >> 6;
        residual[8 + x] = (g1 - g2 + 32) >> 6;
        residual[12 + x] = (g0 - g3 + 32) >> 6;
    }
}

// The step doubles every 6 QP through the shift. Rounding adds a third of a step for intra blocks
// and a sixth for inter blocks, pushing inter levels toward zero. For example, QP 28 uses shift 19
// and multiplier row 4.
int32_t quantize_4x4(int32_t coefficient, int raster, int qp, bool intra) {
    const int shift = 15 + qp / 6;
    const int32_t rounding = (1 << shift) / (intra ? 3 : 6);
    return quantize(coefficient, kQuantMultiplier[qp % 6][position_class(raster)], shift, rounding);
}

// From QP 24 up the scaled level is shifted left; below that it is shifted right with rounding.
// For example, QP 12 gives (scaled + 2) >> 2.
int32_t dequantize_4x4(int32_t level, int raster, int qp) {
    const int32_t scaled = level * level_scale(qp, raster);
    if (qp >= 24) return scaled << (qp / 6 - 4);
    return (scaled + (1 << (3 - qp / 6))) >> (4 - qp / 6);
}

namespace {

// The 4x4 Hadamard transform over raster-ordered values.
void hadamard_4x4(const int32_t in[16], int32_t out[16]) {
    int32_t rows[16];
    for (int y = 0; y < 4; ++y) {
        const int32_t* r = in + 4 * y;
        const int32_t s0 = r[0] + r[1], s1 = r[2] + r[3], d0 = r[0] - r[1], d1 = r[2] - r[3];
        rows[4 * y + 0] = s0 + s1;
        rows[4 * y + 1] = s0 - s1;
        rows[4 * y + 2] = d0 - d1;
        rows[4 * y + 3] = d0 + d1;
    }
    for (int x = 0; x < 4; ++x) {
        const int32_t s0 = rows[x] + rows[4 + x], s1 = rows[8 + x] + rows[12 + x];
        const int32_t d0 = rows[x] - rows[4 + x], d1 = rows[8 + x] - rows[12 + x];
        out[x] = s0 + s1;
        out[4 + x] = s0 - s1;
        out[8 + x] = d0 - d1;
        out[12 + x] = d0 + d1;
    }
}

void hadamard_2x2(const int32_t in[4], int32_t out[4]) {
    const int32_t s0 = in[0] + in[1], s1 = in[2] + in[3], d0 = in[0] - in[1], d1 = in[2] - in[3];
    out[0] = s0 + s1;
    out[1] = d0 + d1;
    out[2] = s0 - s1;
    out[3] = d0 - d1;
}

}  // namespace

// The Hadamard output is halved, truncating toward zero, and quantised with the class-0 multiplier
// one bit more coarsely than quantize_4x4. Rounding is about a third of a step.
void quantize_luma_dc(const int32_t dc[16], int qp, int32_t levels[16]) {
    int32_t transformed[16];
    hadamard_4x4(dc, transformed);
    const int shift = 16 + qp / 6;
    const int32_t rounding = 2 * ((1 << (shift - 1)) / 3);
    for (int i = 0; i < 16; ++i) levels[i] = quantize(transformed[i] / 2, kQuantMultiplier[qp % 6][0], shift, rounding);
}

// For example, QP 30 (qp / 6 = 5) gives (f * scale + 1) >> 1. From QP 36 up the value is shifted
// left instead.
void dequantize_luma_dc(const int32_t levels[16], int qp, int32_t dc[16]) {
    int32_t f[16];
    hadamard_4x4(levels, f);
    const int32_t scale = level_scale(qp, 0);
    for (int i = 0; i < 16; ++i) {
        if (qp >= 36)
            dc[i] = (f[i] * scale) << (qp / 6 - 6);
        else
            dc[i] = (f[i] * scale + (1 << (5 - qp / 6))) >> (6 - qp / 6);
    }
}

// No halving is applied here, unlike the luma DC. The intra/inter rounding split matches
// quantize_4x4.
void quantize_chroma_dc(const int32_t dc[4], int qp, bool intra, int32_t levels[4]) {
    int32_t transformed[4];
    hadamard_2x2(dc, transformed);
    const int shift = 16 + qp / 6;
    const int32_t rounding = 2 * ((1 << (shift - 1)) / (intra ? 3 : 6));
    for (int i = 0; i < 4; ++i) levels[i] = quantize(transformed[i], kQuantMultiplier[qp % 6][0], shift, rounding);
}

// For example, qp 12 multiplies by 4 and then divides by 32, truncating.
void dequantize_chroma_dc(const int32_t levels[4], int qp, int32_t dc[4]) {
    int32_t f[4];
    hadamard_2x2(levels, f);
    const int32_t scale = level_scale(qp, 0);
    for (int i = 0; i < 4; ++i) dc[i] = ((f[i] * scale) << (qp / 6)) >> 5;
}

}  // namespace vorn::h264
