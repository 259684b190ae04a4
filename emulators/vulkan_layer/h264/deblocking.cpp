/*
 * Applies the loop filter in place to a whole picture. deblock_picture walks the macroblocks in
 * raster order and filters each one's luma vertical edges, then its horizontal edges, then both
 * passes for Cb and Cr. For each 4-sample edge, filter_macroblock takes the neighbour or the
 * current macroblock as the p side and asks boundary_strength whether to filter. It then derives
 * alpha, beta and indexA from the averaged QP and runs filter_line on every line crossing the
 * edge. The filter writes samples that later edges read, so both orders shape the result.
 */
#include "emulators/vulkan_layer/h264/deblocking.h"

#include <algorithm>
#include <cstdlib>

#include "emulators/vulkan_layer/h264/transform.h"

namespace vorn::h264 {

namespace {

// Table 8-16: the thresholds by indexA and indexB.
constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   4,   4,
                                5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20,  22,  25,  28,  32,  36,  40,  45,
                                50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
                               2, 3, 3, 3, 3, 4, 4, 4, 6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                               11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Table 8-17: tC0 by indexA for bS 1, 2 and 3.
constexpr uint8_t kTc0[52][3] = {
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 1},
    {0, 0, 1}, {0, 0, 1}, {0, 0, 1},  {0, 1, 1},  {0, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 1},
    {1, 1, 2}, {1, 1, 2}, {1, 1, 2},  {1, 1, 2},  {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},
    {2, 3, 4}, {3, 3, 5}, {3, 4, 6},  {3, 4, 6},  {4, 5, 7},  {4, 5, 8},   {4, 6, 9},   {5, 7, 10},  {6, 8, 11},
    {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

uint8_t clip_sample(int value) { return uint8_t(std::clamp(value, 0, 255)); }

struct EdgeThresholds {
    int alpha;
    int beta;
    int indexA;
};

// The averaged QP is shifted by twice the slice offsets and clamped to 0..51; qpP 26 and qpQ 27
// with zero offsets give average 27, alpha 17 and beta 6.
EdgeThresholds thresholds(int qpP, int qpQ, const DeblockingParams& params) {
    const int average = (qpP + qpQ + 1) >> 1;
    const int indexA = std::clamp(average + 2 * params.alphaOffsetDiv2, 0, 51);
    const int indexB = std::clamp(average + 2 * params.betaOffsetDiv2, 0, 51);
    return {kAlpha[indexA], kBeta[indexB], indexA};
}

// Filters one line of samples across an edge: p[-k * step] are the samples
// before it (p0 nearest), q[k * step] those after.
void filter_line(uint8_t* q0p, int step, int bS, const EdgeThresholds& t, bool chroma) {
    uint8_t* p = q0p - step;
    uint8_t* q = q0p;
    const int p0 = p[0], p1 = p[-step], q0 = q[0], q1 = q[step];
    // Samples change only when the step across the edge is below alpha and both sides are smooth
    // within beta.
    if (!(std::abs(p0 - q0) < t.alpha && std::abs(p1 - p0) < t.beta && std::abs(q1 - q0) < t.beta)) return;
    if (chroma) {
        // For chroma, bS 4 replaces only p0 and q0 with three-tap averages.
        if (bS == 4) {
            p[0] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
            q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
        } else {
            // For chroma, the clip is always tC0 + 1, whatever ap and aq would be.
            const int tc = kTc0[t.indexA][bS - 1] + 1;
            const int delta = std::clamp((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc, tc);
            p[0] = clip_sample(p0 + delta);
            q[0] = clip_sample(q0 - delta);
        }
        return;
    }
    const int p2 = p[-2 * step], q2 = q[2 * step];
    const bool ap = std::abs(p2 - p0) < t.beta;
    const bool aq = std::abs(q2 - q0) < t.beta;
    if (bS == 4) {
        // A side gets the strong three-sample filter only if it is smooth (ap or aq) and the step
        // across the edge is below alpha / 4 + 2. Otherwise only its nearest sample gets a
        // three-tap average.
        const bool strong = std::abs(p0 - q0) < ((t.alpha >> 2) + 2);
        const int p3 = p[-3 * step], q3 = q[3 * step];
        if (ap && strong) {
            p[0] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            p[-step] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
            p[-2 * step] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            p[0] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (aq && strong) {
            q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            q[step] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
            q[2 * step] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
        }
        return;
    }
    const int tc0 = kTc0[t.indexA][bS - 1];
    // Each smooth luma side widens the clip by one, and only those sides get p1 or q1 adjusted,
    // clipped by the unwidened tC0.
    const int tc = tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
    // With p1 = p0 = 60 and q0 = q1 = 70, delta is (40 − 10 + 4) >> 3 = 4; with tc 2 it is clipped
    // to 2, giving p0 62 and q0 68.
    const int delta = std::clamp((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc, tc);
    p[0] = clip_sample(p0 + delta);
    q[0] = clip_sample(q0 - delta);
    if (ap) p[-step] = uint8_t(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1, -tc0, tc0));
    if (aq) q[step] = uint8_t(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1, -tc0, tc0));
}

// Boundary strength between two macroblocks' samples; intra edges are 4 on
// macroblock borders, 3 inside. Skipped macroblocks share the reference and
// the zero motion vector, so their edges are not filtered.
int boundary_strength(const MacroblockInfo& p, const MacroblockInfo& q, bool macroblockEdge) {
    if (p.intra() || q.intra()) return macroblockEdge ? 4 : 3;
    return 0;
}

// Filters the vertical (vertical = true) or horizontal edges of one plane of
// one macroblock; size is 16 for luma and 8 for chroma.
void filter_macroblock(Plane& plane, int mbX, int mbY, int size, bool vertical, const MacroblockInfo& current,
                       const MacroblockInfo* neighbour, int qpNeighbour, int qpCurrent, const DeblockingParams& params,
                       bool chroma) {
    const int x0 = mbX * size;
    const int y0 = mbY * size;
    // Transform block edges: every 4 samples in both luma and 4:2:0 chroma.
    for (int edge = 0; edge < size; edge += 4) {
        // Edge 0 is the macroblock border. The others are transform edges inside current, so both
        // sides use current's data and QP.
        const bool macroblockEdge = edge == 0;
        // Macroblocks in the picture's first column or first row have no neighbour there, so that
        // outer edge is skipped.
        if (macroblockEdge && neighbour == nullptr) continue;
        const MacroblockInfo& p = macroblockEdge ? *neighbour : current;
        const int bS = boundary_strength(p, current, macroblockEdge);
        if (bS == 0) continue;
        const EdgeThresholds t = thresholds(macroblockEdge ? qpNeighbour : qpCurrent, qpCurrent, params);
        for (int k = 0; k < size; ++k) {
            // For a vertical edge, each k is a row and samples across the edge are adjacent (step
            // 1). For a horizontal edge, each k is a column and samples across it are plane.width
            // apart.
            uint8_t* q0 = vertical ? plane.row(y0 + k) + x0 + edge : plane.row(y0 + edge) + x0 + k;
            filter_line(q0, vertical ? 1 : plane.width, bS, t, chroma);
        }
    }
}

}  // namespace

void deblock_picture(Picture* picture, const std::vector<MacroblockInfo>& macroblocks, const DeblockingParams& params) {
    // Only idc 1 turns the filter off; any other value filters every edge here.
    if (params.disableIdc == 1) return;
    const int widthMbs = picture->width_mbs();
    const int heightMbs = picture->height_mbs();
    for (int mbY = 0; mbY < heightMbs; ++mbY) {
        for (int mbX = 0; mbX < widthMbs; ++mbX) {
            // The vector must hold width_mbs × height_mbs entries, indexed row by row.
            const MacroblockInfo& current = macroblocks[size_t(mbY) * widthMbs + mbX];
            const MacroblockInfo* left = mbX > 0 ? &macroblocks[size_t(mbY) * widthMbs + mbX - 1] : nullptr;
            const MacroblockInfo* top = mbY > 0 ? &macroblocks[size_t(mbY - 1) * widthMbs + mbX] : nullptr;
            const int qp = current.qp;
            filter_macroblock(picture->luma, mbX, mbY, 16, true, current, left, left ? left->qp : 0, qp, params, false);
            filter_macroblock(picture->luma, mbX, mbY, 16, false, current, top, top ? top->qp : 0, qp, params, false);
            // Chroma thresholds use each side's QP mapped through chroma_qp with the chroma
            // offset, not the luma QP.
            const int qpc = chroma_qp(qp, params.chromaQpOffset);
            // Cb and Cr are filtered with identical parameters, one after the other.
            for (Plane* plane : {&picture->cb, &picture->cr}) {
                filter_macroblock(*plane, mbX, mbY, 8, true, current, left,
                                  left ? chroma_qp(left->qp, params.chromaQpOffset) : 0, qpc, params, true);
                filter_macroblock(*plane, mbX, mbY, 8, false, current, top,
                                  top ? chroma_qp(top->qp, params.chromaQpOffset) : 0, qpc, params, true);
            }
        }
    }
}

}  // namespace vorn::h264
