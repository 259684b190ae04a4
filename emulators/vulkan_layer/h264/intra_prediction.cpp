/*
 * Forms the intra prediction of a 16x16 luma block or an 8x8 chroma block from already
 * reconstructed samples of the same plane. border_of gathers the row above, the column to the left
 * and the corner sample, and the predictors fill the output block from that border. The
 * availability functions tell a caller which modes the given neighbours allow. Only the DC
 * predictor checks the flags itself and falls back when edges are missing.
 */
#include "emulators/vulkan_layer/h264/intra_prediction.h"

#include <algorithm>

namespace vorn::h264 {

namespace {

uint8_t clip_sample(int value) { return uint8_t(std::clamp(value, 0, 255)); }

// The samples bordering a size × size block at (x0, y0): top[-1] is the
// top-left corner.
struct Border {
    int top[17];
    int left[16];
};

Border border_of(const Plane& plane, int x0, int y0, int size, const IntraNeighbours& n) {
    // Sides whose flags are false stay 0, and the non-DC predictors read the border without
    // checking, so callers choose modes through the availability functions.
    Border b = {};
    if (n.top)
        for (int i = 0; i < size; ++i) b.top[1 + i] = plane.at(x0 + i, y0 - 1);
    if (n.left)
        for (int i = 0; i < size; ++i) b.left[i] = plane.at(x0 - 1, y0 + i);
    if (n.topLeft) b.top[0] = plane.at(x0 - 1, y0 - 1);
    return b;
}

void plane_prediction(const Border& b, int size, uint8_t* out) {
    // The gradient weights of the 16x16 and the 4:2:0 chroma plane modes.
    const int half = size / 2;
    const int weight = size == 16 ? 5 : 34;
    int h = 0;
    int v = 0;
    for (int i = 0; i < half; ++i) {
        // H and V weight the differences of mirrored border samples by their distance from the
        // centre. At i = half − 1 the far sample is the corner top[0], since 1 + half − 2 − i is
        // 0.
        h += (i + 1) * (b.top[1 + half + i] - b.top[1 + half - 2 - i]);
        const int leftAbove = half - 2 - i >= 0 ? b.left[half - 2 - i] : b.top[0];
        v += (i + 1) * (b.left[half + i] - leftAbove);
    }
    // a is 16 times the sum of the bottom-left and top-right border samples. Each output is a plus
    // both gradients times the offset from the block centre, plus 16, shifted right by 5, then
    // clipped.
    const int a = 16 * (b.left[size - 1] + b.top[size]);
    const int bb = (weight * h + 32) >> 6;
    const int c = (weight * v + 32) >> 6;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            out[y * size + x] = clip_sample((a + bb * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
}

}  // namespace

bool luma_mode_available(int mode, const IntraNeighbours& n) {
    switch (mode) {
        case kLumaVertical: return n.top;
        case kLumaHorizontal: return n.left;
        case kLumaDc: return true;
        // Plane needs all three neighbours because its gradients read the corner as well as both
        // edges.
        case kLumaPlane: return n.top && n.left && n.topLeft;
        default: return false;
    }
}

bool chroma_mode_available(int mode, const IntraNeighbours& n) {
    switch (mode) {
        case kChromaDc: return true;
        case kChromaHorizontal: return n.left;
        case kChromaVertical: return n.top;
        case kChromaPlane: return n.top && n.left && n.topLeft;
        default: return false;
    }
}

void predict_luma_16x16(const Plane& plane, int mbX, int mbY, int mode, const IntraNeighbours& n, uint8_t out[256]) {
    const Border b = border_of(plane, mbX * 16, mbY * 16, 16, n);
    switch (mode) {
        case kLumaVertical:
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) out[y * 16 + x] = uint8_t(b.top[1 + x]);
            return;
        case kLumaHorizontal:
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) out[y * 16 + x] = uint8_t(b.left[y]);
            return;
        case kLumaPlane: plane_prediction(b, 16, out); return;
        // Any mode value other than the three above, DC included, takes this branch.
        default: {
            int sum = 0;
            int value = 128;
            // With both edges there are 32 samples, hence +16 and >> 5; one edge gives 16 samples
            // (+8, >> 4), and none gives 128. For example, 32 samples of 100 give (3200 + 16) >> 5
            // = 100.
            if (n.top && n.left) {
                for (int i = 0; i < 16; ++i) sum += b.top[1 + i] + b.left[i];
                value = (sum + 16) >> 5;
            } else if (n.left) {
                for (int i = 0; i < 16; ++i) sum += b.left[i];
                value = (sum + 8) >> 4;
            } else if (n.top) {
                for (int i = 0; i < 16; ++i) sum += b.top[1 + i];
                value = (sum + 8) >> 4;
            }
            std::fill_n(out, 256, uint8_t(value));
            return;
        }
    }
}

void predict_chroma_8x8(const Plane& plane, int mbX, int mbY, int mode, const IntraNeighbours& n, uint8_t out[64]) {
    const Border b = border_of(plane, mbX * 8, mbY * 8, 8, n);
    switch (mode) {
        case kChromaVertical:
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) out[y * 8 + x] = uint8_t(b.top[1 + x]);
            return;
        case kChromaHorizontal:
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) out[y * 8 + x] = uint8_t(b.left[y]);
            return;
        case kChromaPlane: plane_prediction(b, 8, out); return;
        default:
            // DC per 4x4 block: the corner blocks use both edges, the top-right
            // block prefers the top edge, the bottom-left block the left edge.
            for (int block = 0; block < 4; ++block) {
                const int bx = (block & 1) * 4;
                const int by = (block >> 1) * 4;
                int top = 0;
                int left = 0;
                for (int i = 0; i < 4; ++i) {
                    top += b.top[1 + bx + i];
                    left += b.left[by + i];
                }
                int value = 128;
                // Block 1 (bx 4, by 0) prefers the top, so without a top it uses the four left
                // samples of rows 0 to 3; block 2 mirrors this.
                const bool preferTop = bx > 0 && by == 0;
                const bool preferLeft = bx == 0 && by > 0;
                if (preferTop) {
                    value = n.top ? (top + 2) >> 2 : n.left ? (left + 2) >> 2 : 128;
                } else if (preferLeft) {
                    value = n.left ? (left + 2) >> 2 : n.top ? (top + 2) >> 2 : 128;
                } else if (n.top && n.left) {
                    // Eight samples, hence +4 and >> 3; a top sum of 400 and a left sum of 440
                    // give 105.
                    value = (top + left + 4) >> 3;
                } else if (n.top) {
                    value = (top + 2) >> 2;
                } else if (n.left) {
                    value = (left + 2) >> 2;
                }
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) out[(by + y) * 8 + bx + x] = uint8_t(value);
            }
            return;
    }
}

}  // namespace vorn::h264
