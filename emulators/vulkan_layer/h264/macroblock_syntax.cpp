/*
 * Writes the CABAC bins of the macroblock-layer syntax elements through a CabacEncoder. Each
 * function forms a context index as the element's ctxIdxOffset plus, for residual blocks, a
 * per-category offset, plus an increment that the caller derives from neighbouring macroblocks.
 * Only bins are produced here; the caller decides the element values and keeps the neighbour
 * state. encode_residual_block is the largest path: it writes coded_block_flag, then the
 * significance map in scan order, then the levels from the last significant one back to the first.
 */
#include "emulators/vulkan_layer/h264/macroblock_syntax.h"

#include <algorithm>
#include <cstdlib>

namespace vorn::h264 {

namespace {

// ctxIdxOffset of each syntax element.
constexpr int kMbTypeI = 3;
// Each element's context is offset plus increment; for example a skip flag whose left and top
// neighbours are both coded uses context 11 + 2 = 13.
constexpr int kMbSkipP = 11;
constexpr int kMbTypePPrefix = 14;
constexpr int kMbTypePSuffix = 17;
constexpr int kQpDelta = 60;
constexpr int kChromaPredMode = 64;
constexpr int kCodedBlockFlag = 85;
constexpr int kSignificant = 105;
constexpr int kLastSignificant = 166;
constexpr int kAbsLevel = 227;

// ctxBlockCatOffset per category.
constexpr int kCodedBlockFlagOffset[5] = {0, 4, 8, 12, 16};
// The significance and last-significance bins share these category offsets; they differ only in
// their base offset.
constexpr int kSignificanceOffset[5] = {0, 15, 29, 44, 47};
constexpr int kAbsLevelOffset[5] = {0, 10, 20, 30, 39};

}  // namespace

void encode_skip_flag(CabacEncoder& cabac, bool skip, int contextIncrement) {
    cabac.encode_decision(kMbSkipP + contextIncrement, skip ? 1 : 0);
}

// Bin order of the Intra 16x16 suffix: the not-I_NxN bin, a terminate bin for I_PCM, the luma cbp
// bin, one or two chroma cbp bins and two mode bins. For example, DC luma mode 2 with cbpLuma 15
// and cbpChroma 1 gives bins 1, T0, 1, 1, 0, 1, 0.
void encode_intra16x16_type(CabacEncoder& cabac, bool sliceIsIntra, int lumaMode, int cbpLuma, int cbpChroma,
                            int firstBinIncrement) {
    // Bin contexts of the I-slice binarisation: b0, (terminate), luma, chroma,
    // chroma == 2 and the two prediction-mode bins.
    int b0, bLuma, bChroma, bChroma2, bMode0, bMode1;
    if (sliceIsIntra) {
        b0 = kMbTypeI + firstBinIncrement;
        bLuma = kMbTypeI + 3;
        bChroma = kMbTypeI + 4;
        bChroma2 = kMbTypeI + 5;
        bMode0 = kMbTypeI + 6;
        bMode1 = kMbTypeI + 7;
    } else {
        // In a P slice a prefix bin of 1 marks an intra type, and the suffix then uses the
        // P-suffix contexts, where the two chroma bins share one context and so do the two mode
        // bins.
        cabac.encode_decision(kMbTypePPrefix, 1);  // intra macroblock in a P slice
        b0 = kMbTypePSuffix;
        bLuma = kMbTypePSuffix + 1;
        bChroma = kMbTypePSuffix + 2;
        bChroma2 = kMbTypePSuffix + 2;
        bMode0 = kMbTypePSuffix + 3;
        bMode1 = kMbTypePSuffix + 3;
    }
    cabac.encode_decision(b0, 1);  // not I_NxN
    cabac.encode_terminate(0);     // not I_PCM
    cabac.encode_decision(bLuma, cbpLuma != 0 ? 1 : 0);
    cabac.encode_decision(bChroma, cbpChroma != 0 ? 1 : 0);
    // The second chroma bin tells 1 from 2 and exists only when chroma cbp is not zero.
    if (cbpChroma != 0) cabac.encode_decision(bChroma2, cbpChroma == 2 ? 1 : 0);
    cabac.encode_decision(bMode0, (lumaMode >> 1) & 1);
    cabac.encode_decision(bMode1, lumaMode & 1);
}

// Mode 0 gives bin 0, mode 2 gives 1, 1, 0 and mode 3 gives 1, 1, 1 with no terminating 0, because
// 3 is the largest value. Only the first bin depends on the neighbours.
void encode_chroma_pred_mode(CabacEncoder& cabac, int mode, int contextIncrement) {
    // Truncated unary with cMax 3.
    cabac.encode_decision(kChromaPredMode + contextIncrement, mode > 0 ? 1 : 0);
    if (mode == 0) return;
    cabac.encode_decision(kChromaPredMode + 3, mode > 1 ? 1 : 0);
    if (mode == 1) return;
    cabac.encode_decision(kChromaPredMode + 3, mode > 2 ? 1 : 0);
}

void encode_qp_delta(CabacEncoder& cabac, int delta, int contextIncrement) {
    // Unary code of the mapped value 0, 1, −1, 2, −2, … → 0, 1, 2, 3, 4, …
    const int mapped = delta > 0 ? 2 * delta - 1 : -2 * delta;
    for (int bin = 0; bin <= mapped; ++bin) {
        const int context = bin == 0 ? kQpDelta + contextIncrement : bin == 1 ? kQpDelta + 2 : kQpDelta + 3;
        cabac.encode_decision(context, bin < mapped ? 1 : 0);
    }
}

// Finds the last non-zero level first, because that position both decides coded_block_flag and
// ends the significance map.
bool encode_residual_block(CabacEncoder& cabac, int category, const int32_t* levels, int count, int codedBlockIncrement) {
    int last = -1;
    for (int i = 0; i < count; ++i)
        if (levels[i] != 0) last = i;
    cabac.encode_decision(kCodedBlockFlag + kCodedBlockFlagOffset[category] + codedBlockIncrement, last >= 0 ? 1 : 0);
    // An all-zero block costs only its coded_block_flag.
    if (last < 0) return false;

    // Significance map; the last position is implied when reached.
    for (int i = 0; i < count - 1; ++i) {
        // Chroma DC positions 2 and 3 share one context, so the increment stops at 2; other
        // categories use the scan position itself.
        const int increment = category == kChromaDcBlock ? std::min(i, 2) : i;
        const bool significant = levels[i] != 0;
        cabac.encode_decision(kSignificant + kSignificanceOffset[category] + increment, significant ? 1 : 0);
        if (!significant) continue;
        cabac.encode_decision(kLastSignificant + kSignificanceOffset[category] + increment, i == last ? 1 : 0);
        if (i == last) break;
    }

    // Levels in reverse order: a truncated unary prefix up to 14 with
    // adaptive contexts, an order-0 Exp-Golomb suffix and the sign in bypass.
    int equalToOne = 0;
    int greaterThanOne = 0;
    const int base = kAbsLevel + kAbsLevelOffset[category];
    const int maxGreaterIncrement = category == kChromaDcBlock ? 3 : 4;
    for (int i = last; i >= 0; --i) {
        if (levels[i] == 0) continue;
        const uint32_t absMinus1 = uint32_t(std::abs(levels[i])) - 1;
        // The first bin's increment is 0 once any level above 1 has been written, and otherwise is
        // 1 plus the number of ones so far, capped at 4. The first level written always uses
        // increment 1.
        const int firstIncrement = greaterThanOne != 0 ? 0 : std::min(4, 1 + equalToOne);
        // Later prefix bins use 5 plus the count of levels above 1, capped at 3 for chroma DC and
        // 4 otherwise.
        const int otherIncrement = 5 + std::min(maxGreaterIncrement, greaterThanOne);
        // The prefix is absMinus1 in unary, cut at 14 ones; for example a level of ±3 gives
        // absMinus1 2 and bins 1, 1, 0.
        const uint32_t prefix = std::min(absMinus1, 14u);
        for (uint32_t bin = 0; bin < prefix; ++bin) cabac.encode_decision(base + (bin == 0 ? firstIncrement : otherIncrement), 1);
        if (prefix < 14) cabac.encode_decision(base + (prefix == 0 ? firstIncrement : otherIncrement), 0);
        // Above the cut, absMinus1 − 14 is sent as order-0 Exp-Golomb in bypass bins. For example,
        // 17 leaves 3: one bits for step sizes 1 and 2 leave 0, then a 0, then the two remaining
        // bits 0, 0, so the bins are 1, 1, 0, 0, 0.
        if (absMinus1 >= 14) {
            uint32_t suffix = absMinus1 - 14;
            int k = 0;
            while (suffix >= (1u << k)) {
                cabac.encode_bypass(1);
                suffix -= 1u << k;
                ++k;
            }
            cabac.encode_bypass(0);
            while (k-- > 0) cabac.encode_bypass(int((suffix >> k) & 1u));
        }
        // The sign is a bypass bin, 1 for a negative level.
        cabac.encode_bypass(levels[i] < 0 ? 1 : 0);
        if (absMinus1 == 0)
            ++equalToOne;
        else
            ++greaterThanOne;
    }
    return true;
}

}  // namespace vorn::h264
