/*
 * Codes one picture as a single CABAC slice. Every macroblock is either Intra 16x16 or, in a P
 * slice with a reference, P_Skip. SliceCoder walks the macroblocks in raster order, choosing the
 * modes, coding the residual and writing the reconstruction, which later macroblocks in the loop
 * predict from. Each macroblock's choices go into mMacroblocks, which later supplies neighbour
 * contexts and the deblocking input. Only after the whole slice has been written as a NAL unit is
 * the reconstruction deblocked, so intra prediction always sees unfiltered samples.
 */
#include "emulators/vulkan_layer/h264/picture_coder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "emulators/vulkan_layer/h264/cabac_encoder.h"
#include "emulators/vulkan_layer/h264/deblocking.h"
#include "emulators/vulkan_layer/h264/intra_prediction.h"
#include "emulators/vulkan_layer/h264/macroblock.h"
#include "emulators/vulkan_layer/h264/macroblock_syntax.h"
#include "emulators/vulkan_layer/h264/transform.h"

namespace vorn::h264 {

namespace {

// Position of luma4x4BlkIdx in 4x4-block units: 8x8 quadrants in Z order,
// then the four 4x4 blocks of each in Z order.
constexpr uint8_t kBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
// For example, index 5 lies in the top-right 8x8 quadrant at 4x4 position (3, 0), and index 12 at
// (2, 2).
constexpr uint8_t kBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

uint8_t clip_sample(int value) { return uint8_t(std::clamp(value, 0, 255)); }

// The transform levels and choices of one Intra 16x16 macroblock.
struct IntraMacroblock {
    // The mode defaults are overwritten by analyse_intra when any mode is available.
    int lumaMode = kLumaDc;
    int chromaMode = kChromaDc;
    int32_t lumaDc[16] = {};       // raster order of the blocks
    // Indexed as [by * 4 + bx][raster coefficient]; entry 0 is always zero because each DC goes to
    // lumaDc.
    int32_t lumaAc[16][16] = {};   // [block raster][coefficient raster], DC unused
    int32_t chromaDc[2][4] = {};
    int32_t chromaAc[2][4][16] = {};
    int cbpLuma = 0;
    int cbpChroma = 0;
};

// Sum of squared differences over a size × size square at the same position in both planes; each
// term is at most 255², so it fits in an int before widening.
uint64_t sum_of_squares(const Plane& a, const Plane& b, int x0, int y0, int size) {
    uint64_t sum = 0;
    for (int y = 0; y < size; ++y) {
        const uint8_t* ra = a.row(y0 + y) + x0;
        const uint8_t* rb = b.row(y0 + y) + x0;
        for (int x = 0; x < size; ++x) {
            const int d = int(ra[x]) - int(rb[x]);
            sum += uint64_t(d * d);
        }
    }
    return sum;
}

// Sum of absolute differences against a packed size × size prediction, used only to rank
// prediction modes.
uint32_t sum_of_differences(const Plane& source, int x0, int y0, int size, const uint8_t* prediction) {
    uint32_t sum = 0;
    for (int y = 0; y < size; ++y) {
        const uint8_t* row = source.row(y0 + y) + x0;
        for (int x = 0; x < size; ++x) sum += uint32_t(std::abs(int(row[x]) - int(prediction[y * size + x])));
    }
    return sum;
}

// Transforms and quantises one plane's residual of a macroblock (16 or 8
// samples wide) and writes its reconstruction: the DC of every 4x4 block goes
// through the second-stage transform, the rest is quantised per block.
template <int Size>
void code_residual(const Plane& source, Plane& target, int x0, int y0, const uint8_t* prediction, int qp,
                   int32_t* dcLevels, int32_t (*acLevels)[16], bool* anyAc, bool* anyDc) {
    // Gives 4 × 4 blocks for luma and 2 × 2 blocks for chroma; prediction is packed with a stride
    // of Size.
    constexpr int kBlocks = Size / 4;
    int32_t coefficients[kBlocks * kBlocks][16];
    int32_t dc[kBlocks * kBlocks];
    for (int by = 0; by < kBlocks; ++by) {
        for (int bx = 0; bx < kBlocks; ++bx) {
            int32_t residual[16];
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const int px = bx * 4 + x;
                    const int py = by * 4 + y;
                    residual[y * 4 + x] = int(source.at(x0 + px, y0 + py)) - int(prediction[py * Size + px]);
                }
            const int block = by * kBlocks + bx;
            forward_transform_4x4(residual, coefficients[block]);
            // The coefficient at position 0 of every block is gathered for the second-stage
            // Hadamard-style DC transform.
            dc[block] = coefficients[block][0];
        }
    }
    *anyAc = false;
    // AC coefficients are quantised with the intra rounding, starting at index 1 because each
    // block's DC is coded separately.
    for (int block = 0; block < kBlocks * kBlocks; ++block) {
        acLevels[block][0] = 0;
        for (int i = 1; i < 16; ++i) {
            acLevels[block][i] = quantize_4x4(coefficients[block][i], i, qp, true);
            *anyAc = *anyAc || acLevels[block][i] != 0;
        }
    }
    int32_t dcScaled[kBlocks * kBlocks];
    // Luma takes the 4x4 DC path and chroma the 2x2 DC path; both dequantise at once so the
    // reconstruction uses what a decoder would get.
    if constexpr (Size == 16) {
        quantize_luma_dc(dc, qp, dcLevels);
        dequantize_luma_dc(dcLevels, qp, dcScaled);
    } else {
        quantize_chroma_dc(dc, qp, true, dcLevels);
        dequantize_chroma_dc(dcLevels, qp, dcScaled);
    }
    *anyDc = false;
    for (int i = 0; i < kBlocks * kBlocks; ++i) *anyDc = *anyDc || dcLevels[i] != 0;
    // Reconstruction exactly as a decoder forms it.
    for (int by = 0; by < kBlocks; ++by) {
        for (int bx = 0; bx < kBlocks; ++bx) {
            const int block = by * kBlocks + bx;
            int32_t scaled[16];
            scaled[0] = dcScaled[block];
            // When no AC level is non-zero in the whole plane of the macroblock,
            // coded_block_pattern sends no AC, so the reconstruction uses only DC, exactly as a
            // decoder would.
            for (int i = 1; i < 16; ++i) scaled[i] = *anyAc ? dequantize_4x4(acLevels[block][i], i, qp) : 0;
            int32_t residual[16];
            inverse_transform_4x4(scaled, residual);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const int px = bx * 4 + x;
                    const int py = by * 4 + y;
                    // Writing the reconstruction immediately matters: the next macroblock's intra
                    // prediction reads these samples.
                    target.row(y0 + py)[x0 + px] = clip_sample(prediction[py * Size + px] + residual[y * 4 + x]);
                }
        }
    }
    if (!*anyAc)
        for (int block = 0; block < kBlocks * kBlocks; ++block) std::fill_n(acLevels[block], 16, 0);
}

// Holds the state of one slice: the CABAC encoder and its bit writer, the per-macroblock record
// and references to the source, reference and reconstruction pictures, which must outlive the
// coder.
class SliceCoder {
public:
    // QP is clamped to 0..51, and lambda grows by a factor of 2 for every 3 QP steps; for example
    // QP 24 gives 0.85 × 16 = 13.6. Every macroblock record starts as Skip.
    SliceCoder(const SliceSyntax& syntax, const Picture& source, const Picture* reference, Picture* reconstruction)
        : mSyntax(syntax),
          mSource(source),
          mReference(reference),
          mReconstruction(*reconstruction),
          mWidthMbs(source.width_mbs()),
          mHeightMbs(source.height_mbs()),
          mQp(std::clamp(syntax.sliceQp, 0, 51)),
          mChromaQp(chroma_qp(mQp, syntax.pps->chroma_qp_index_offset)),
          mLambda(0.85 * std::pow(2.0, (mQp - 12) / 3.0)),
          mMacroblocks(size_t(mWidthMbs) * size_t(mHeightMbs)) {}

    void code(std::vector<uint8_t>* out) {
        // The order matters: header, alignment, CABAC start, macroblocks, NAL unit, deblocking.
        const bool intraSlice = slice_is_intra(mSyntax);
        write_slice_header(mSyntax, mWriter);
        // CABAC data must begin on a byte boundary, and the gap is filled with one bits.
        mWriter.align(true);  // cabac_alignment_one_bit
        mCabac.start(&mWriter, intraSlice, int(mSyntax.slice->cabac_init_idc), mQp);
        const int count = mWidthMbs * mHeightMbs;
        for (int address = 0; address < count; ++address) {
            const int mbX = address % mWidthMbs;
            const int mbY = address / mWidthMbs;
            // Without a reference, even a P slice codes every macroblock as intra with the I-slice
            // contexts.
            if (intraSlice || mReference == nullptr)
                code_intra(mbX, mbY, true);
            else
                code_predicted(mbX, mbY);
            // end_of_slice_flag is 1 only after the last macroblock.
            mCabac.encode_terminate(address == count - 1 ? 1 : 0);  // end_of_slice_flag
        }
        mWriter.align(false);
        std::vector<uint8_t> rbsp = mWriter.bytes();
        // Zero words are added according to the bins actually coded, before the NAL unit is
        // formed.
        append_cabac_zero_words(&rbsp, count);
        append_nal_unit(*out, nal_ref_idc(mSyntax), nal_unit_type(mSyntax), rbsp);

        // Deblocking runs on the whole reconstruction after the slice is written, using the
        // recorded macroblock kinds and QPs.
        DeblockingParams deblocking;
        deblocking.disableIdc = int(mSyntax.slice->disable_deblocking_filter_idc);
        deblocking.alphaOffsetDiv2 = mSyntax.slice->slice_alpha_c0_offset_div2;
        deblocking.betaOffsetDiv2 = mSyntax.slice->slice_beta_offset_div2;
        deblocking.chromaQpOffset = mSyntax.pps->chroma_qp_index_offset;
        // Without deblocking control in the PPS, the slice fields are inferred as 0: the filter is
        // on and both offsets are zero, while the chroma QP offset still applies.
        if (!mSyntax.pps->flags.deblocking_filter_control_present_flag) deblocking = {0, 0, 0, deblocking.chromaQpOffset};
        deblock_picture(&mReconstruction, mMacroblocks, deblocking);
    }

private:
    MacroblockInfo& info(int mbX, int mbY) { return mMacroblocks[size_t(mbY) * mWidthMbs + mbX]; }
    const MacroblockInfo* left(int mbX, int mbY) const { return mbX > 0 ? &mMacroblocks[size_t(mbY) * mWidthMbs + mbX - 1] : nullptr; }
    const MacroblockInfo* top(int mbX, int mbY) const { return mbY > 0 ? &mMacroblocks[size_t(mbY - 1) * mWidthMbs + mbX] : nullptr; }

    // A neighbour outside the picture is never usable; the top-left neighbour needs both a column
    // and a row before this macroblock.
    IntraNeighbours intra_neighbours(int mbX, int mbY) const {
        // With constrained intra prediction, inter macroblocks are no source.
        const bool constrained = mSyntax.pps->flags.constrained_intra_pred_flag;
        auto usable = [&](const MacroblockInfo* m) { return m != nullptr && (!constrained || m->intra()); };
        IntraNeighbours n;
        n.left = usable(left(mbX, mbY));
        n.top = usable(top(mbX, mbY));
        n.topLeft = mbX > 0 && mbY > 0 && usable(&mMacroblocks[size_t(mbY - 1) * mWidthMbs + mbX - 1]);
        return n;
    }

    // P slices: P_Skip or Intra 16x16 by rate and distortion.
    void code_predicted(int mbX, int mbY) {
        const MacroblockInfo* a = left(mbX, mbY);
        const MacroblockInfo* b = top(mbX, mbY);
        // The increment counts existing left and top neighbours that are not skipped; for example
        // an intra left neighbour with a skipped top neighbour gives 1.
        const int skipIncrement = (a != nullptr && a->kind != EMacroblockKind::Skip ? 1 : 0) +
                                  (b != nullptr && b->kind != EMacroblockKind::Skip ? 1 : 0);
        const uint64_t skipDistortion = macroblock_distortion(*mReference, mbX, mbY);

        CabacEncoder::Snapshot before;
        mCabac.save(&before);
        const uint64_t bitsBefore = mCabac.bits_written();
        encode_skip_flag(mCabac, false, skipIncrement);
        code_intra(mbX, mbY, false);
        const double intraCost =
            double(macroblock_distortion(mReconstruction, mbX, mbY)) + mLambda * double(mCabac.bits_written() - bitsBefore);
        // Skip is charged about one bit. For example, with lambda 13.6, skip distortion 1000 costs
        // 1013.6, while intra distortion 400 plus 50 bits costs 1080, so skip wins.
        const double skipCost = double(skipDistortion) + mLambda;
        // On a tie, skip is chosen.
        if (skipCost > intraCost) return;

        mCabac.restore(before);
        encode_skip_flag(mCabac, true, skipIncrement);
        copy_macroblock(*mReference, mbX, mbY);
        MacroblockInfo& current = info(mbX, mbY);
        // Clears the trial intra choices so later contexts and deblocking see a plain skipped
        // macroblock.
        current = MacroblockInfo();
        current.kind = EMacroblockKind::Skip;
        current.qp = mQp;
    }

    // Luma and both chroma planes are weighted equally in the squared error.
    uint64_t macroblock_distortion(const Picture& candidate, int mbX, int mbY) const {
        return sum_of_squares(mSource.luma, candidate.luma, mbX * 16, mbY * 16, 16) +
               sum_of_squares(mSource.cb, candidate.cb, mbX * 8, mbY * 8, 8) +
               sum_of_squares(mSource.cr, candidate.cr, mbX * 8, mbY * 8, 8);
    }

    void copy_macroblock(const Picture& from, int mbX, int mbY) {
        for (int y = 0; y < 16; ++y)
            std::memcpy(mReconstruction.luma.row(mbY * 16 + y) + mbX * 16, from.luma.row(mbY * 16 + y) + mbX * 16, 16);
        for (int y = 0; y < 8; ++y) {
            std::memcpy(mReconstruction.cb.row(mbY * 8 + y) + mbX * 8, from.cb.row(mbY * 8 + y) + mbX * 8, 8);
            std::memcpy(mReconstruction.cr.row(mbY * 8 + y) + mbX * 8, from.cr.row(mbY * 8 + y) + mbX * 8, 8);
        }
    }

    void code_intra(int mbX, int mbY, bool intraSlice) {
        IntraMacroblock mb;
        analyse_intra(mbX, mbY, &mb);
        write_intra(mbX, mbY, mb, intraSlice);
    }

    // Chooses the prediction modes, codes the residual and reconstructs.
    void analyse_intra(int mbX, int mbY, IntraMacroblock* mb) {
        const IntraNeighbours n = intra_neighbours(mbX, mbY);
        uint8_t lumaPrediction[256];
        uint32_t best = UINT32_MAX;
        for (int mode = 0; mode < 4; ++mode) {
            if (!luma_mode_available(mode, n)) continue;
            uint8_t candidate[256];
            predict_luma_16x16(mReconstruction.luma, mbX, mbY, mode, n, candidate);
            const uint32_t cost = sum_of_differences(mSource.luma, mbX * 16, mbY * 16, 16, candidate);
            if (cost < best) {
                best = cost;
                mb->lumaMode = mode;
                std::memcpy(lumaPrediction, candidate, sizeof lumaPrediction);
            }
        }
        uint8_t chromaPrediction[2][64];
        best = UINT32_MAX;
        for (int mode = 0; mode < 4; ++mode) {
            if (!chroma_mode_available(mode, n)) continue;
            uint8_t cb[64], cr[64];
            predict_chroma_8x8(mReconstruction.cb, mbX, mbY, mode, n, cb);
            predict_chroma_8x8(mReconstruction.cr, mbX, mbY, mode, n, cr);
            const uint32_t cost = sum_of_differences(mSource.cb, mbX * 8, mbY * 8, 8, cb) +
                                  sum_of_differences(mSource.cr, mbX * 8, mbY * 8, 8, cr);
            if (cost < best) {
                best = cost;
                mb->chromaMode = mode;
                std::memcpy(chromaPrediction[0], cb, 64);
                std::memcpy(chromaPrediction[1], cr, 64);
            }
        }

        bool anyAc = false;
        bool anyDc = false;
        // Luma residual is coded at slice QP and chroma at the mapped chroma QP.
        code_residual<16>(mSource.luma, mReconstruction.luma, mbX * 16, mbY * 16, lumaPrediction, mQp, mb->lumaDc,
                          mb->lumaAc, &anyAc, &anyDc);
        // Intra 16x16 always sends the luma DC block, so luma cbp depends only on AC and is either
        // all 15 or nothing.
        mb->cbpLuma = anyAc ? 15 : 0;
        bool chromaAc = false;
        bool chromaDc = false;
        const Plane* sources[2] = {&mSource.cb, &mSource.cr};
        Plane* targets[2] = {&mReconstruction.cb, &mReconstruction.cr};
        // anyAc and anyDc are overwritten per component, so they are combined here over Cb and Cr.
        for (int c = 0; c < 2; ++c) {
            code_residual<8>(*sources[c], *targets[c], mbX * 8, mbY * 8, chromaPrediction[c], mChromaQp, mb->chromaDc[c],
                             mb->chromaAc[c], &anyAc, &anyDc);
            chromaAc = chromaAc || anyAc;
            chromaDc = chromaDc || anyDc;
        }
        // AC in either component forces 2; for example a non-zero Cb DC with nothing else gives 1.
        mb->cbpChroma = chromaAc ? 2 : chromaDc ? 1 : 0;
    }

    // coded_block_flag increment from the flags of the left and top blocks;
    // a missing neighbour counts as coded for intra macroblocks.
    static int coded_block_increment(int leftFlag, int topFlag) { return leftFlag + 2 * topFlag; }

    // Fills the current record before any bins are written, because the luma and chroma AC loops
    // read the bits already set for blocks inside this macroblock.
    void write_intra(int mbX, int mbY, const IntraMacroblock& mb, bool intraSlice) {
        const MacroblockInfo* a = left(mbX, mbY);
        const MacroblockInfo* b = top(mbX, mbY);
        MacroblockInfo& current = info(mbX, mbY);
        current = MacroblockInfo();
        current.kind = EMacroblockKind::Intra16x16;
        current.qp = mQp;
        current.cbpLuma = uint8_t(mb.cbpLuma);
        current.cbpChroma = uint8_t(mb.cbpChroma);
        current.chromaMode = uint8_t(mb.chromaMode);

        encode_intra16x16_type(mCabac, intraSlice, mb.lumaMode, mb.cbpLuma, mb.cbpChroma, (a != nullptr ? 1 : 0) + (b != nullptr ? 1 : 0));
        // A neighbour counts toward the chroma mode context only when it is intra with a mode
        // other than DC.
        const auto chromaCondition = [](const MacroblockInfo* m) { return m != nullptr && m->intra() && m->chromaMode != 0 ? 1 : 0; };
        encode_chroma_pred_mode(mCabac, mb.chromaMode, chromaCondition(a) + chromaCondition(b));
        // The previous macroblock in decoding order is the left one, or the last of the row above
        // at the start of a row.
        const MacroblockInfo* previous = mbX > 0 ? a : (mbY > 0 ? &mMacroblocks[size_t(mbY) * mWidthMbs - 1] : nullptr);
        // The delta is always 0, so mb_qp_delta is a single 0 bin whose context follows the
        // previous macroblock's record.
        encode_qp_delta(mCabac, 0, previous != nullptr && previous->intra() && previous->qpDeltaNonZero ? 1 : 0);

        // Luma DC.
        const auto dcCondition = [](const MacroblockInfo* m) { return m == nullptr ? 1 : m->intra() ? int(m->lumaDcCoded) : 0; };
        int32_t list[16];
        // The 16 block DCs are read in zigzag order from their raster positions.
        for (int i = 0; i < 16; ++i) list[i] = mb.lumaDc[kZigzag4x4[i]];
        current.lumaDcCoded =
            encode_residual_block(mCabac, kLumaDcBlock, list, 16, coded_block_increment(dcCondition(a), dcCondition(b)));

        // Luma AC, in luma4x4BlkIdx order.
        if (mb.cbpLuma != 0) {
            // Blocks are taken in luma4x4BlkIdx order so that each block's left and top blocks
            // inside the macroblock are already flagged. For example, index 3 at (1, 1) reads bit
            // 4 for its left block and bit 1 for its top block.
            for (int index = 0; index < 16; ++index) {
                const int bx = kBlockX[index];
                const int by = kBlockY[index];
                // A block in column 0 takes its left flag from column 3 of the left macroblock,
                // and one in row 0 takes its top flag from row 3 of the top macroblock.
                const int leftFlag = bx > 0 ? (current.lumaAcCoded >> (by * 4 + bx - 1)) & 1 : luma_ac_flag(a, 3, by);
                const int topFlag = by > 0 ? (current.lumaAcCoded >> ((by - 1) * 4 + bx)) & 1 : luma_ac_flag(b, bx, 3);
                const int32_t* levels = mb.lumaAc[by * 4 + bx];
                // The DC position is skipped, leaving 15 AC levels in scan order.
                for (int i = 1; i < 16; ++i) list[i - 1] = levels[kZigzag4x4[i]];
                if (encode_residual_block(mCabac, kLumaAcBlock, list, 15, coded_block_increment(leftFlag, topFlag)))
                    current.lumaAcCoded |= uint16_t(1u << (by * 4 + bx));
            }
        }

        // Chroma DC of Cb then Cr, then their AC blocks.
        if (mb.cbpChroma != 0) {
            for (int c = 0; c < 2; ++c) {
                const auto condition = [c](const MacroblockInfo* m) {
                    if (m == nullptr) return 1;
                    // A neighbour contributes its own DC flag for that component only if it is
                    // intra with a non-zero chroma cbp.
                    return m->intra() && m->cbpChroma != 0 ? (m->chromaDcCoded >> c) & 1 : 0;
                };
                if (encode_residual_block(mCabac, kChromaDcBlock, mb.chromaDc[c], 4,
                                          coded_block_increment(condition(a), condition(b))))
                    current.chromaDcCoded |= uint8_t(1u << c);
            }
        }
        // Chroma AC blocks follow both DC blocks, and come only with cbpChroma 2.
        if (mb.cbpChroma == 2) {
            for (int c = 0; c < 2; ++c) {
                for (int block = 0; block < 4; ++block) {
                    const int bx = block & 1;
                    const int by = block >> 1;
                    // Inside the 2x2 grid, bit by * 2 + bx is the flag; the left block of column 1
                    // is bit by * 2, and the top block of row 1 is bit bx.
                    const int leftFlag = bx > 0 ? (current.chromaAcCoded[c] >> (by * 2)) & 1 : chroma_ac_flag(a, c, 1, by);
                    const int topFlag = by > 0 ? (current.chromaAcCoded[c] >> bx) & 1 : chroma_ac_flag(b, c, bx, 1);
                    const int32_t* levels = mb.chromaAc[c][block];
                    for (int i = 1; i < 16; ++i) list[i - 1] = levels[kZigzag4x4[i]];
                    if (encode_residual_block(mCabac, kChromaAcBlock, list, 15, coded_block_increment(leftFlag, topFlag)))
                        current.chromaAcCoded[c] |= uint8_t(1u << block);
                }
            }
        }
    }

    // A missing neighbour counts as coded; an inter neighbour or one without luma AC counts as not
    // coded.
    static int luma_ac_flag(const MacroblockInfo* m, int bx, int by) {
        if (m == nullptr) return 1;
        if (!m->intra() || m->cbpLuma == 0) return 0;
        return (m->lumaAcCoded >> (by * 4 + bx)) & 1;
    }

    // As for luma, but per component, and a neighbour counts only when it sent chroma AC, that is
    // cbpChroma 2.
    static int chroma_ac_flag(const MacroblockInfo* m, int component, int bx, int by) {
        if (m == nullptr) return 1;
        if (!m->intra() || m->cbpChroma != 2) return 0;
        return (m->chromaAcCoded[component] >> (by * 2 + bx)) & 1;
    }

    // Pads the payload so that its bins stay within what the standard allows
    // per byte of slice data.
    void append_cabac_zero_words(std::vector<uint8_t>* rbsp, int macroblocks) const {
        // Each macroblock allows 3072 raw bits, so the allowance comes to 96 bins per macroblock.
        const uint64_t rawMacroblockBits = 256 * 8 + 2 * 64 * 8;
        const uint64_t allowance = rawMacroblockBits * uint64_t(macroblocks) / 32;
        const uint64_t bins = mCabac.bin_count();
        uint64_t bytes = rbsp->size() + 1;
        // Each pass adds two zero bytes but counts three, because emulation prevention turns each
        // word into three bytes, until the excess bins times 3 no longer exceed 32 times the byte
        // count.
        while (bins > allowance && (bins - allowance) * 3 > bytes * 32) {
            rbsp->push_back(0);
            rbsp->push_back(0);
            bytes += 3;  // each word becomes 0x000003 in the NAL unit
        }
    }

    const SliceSyntax& mSyntax;
    const Picture& mSource;
    const Picture* mReference;
    Picture& mReconstruction;
    const int mWidthMbs;
    const int mHeightMbs;
    const int mQp;
    const int mChromaQp;
    const double mLambda;
    // Holds one record per macroblock in raster order; it supplies neighbour contexts while coding
    // and the kinds, QPs and coded flags for deblocking.
    std::vector<MacroblockInfo> mMacroblocks;
    BitWriter mWriter;
    CabacEncoder mCabac;
};

}  // namespace

// The reconstruction is resized, which clears it, to the source's macroblock size before the coder
// writes into it; a null reference makes every macroblock intra.
void code_picture(const SliceSyntax& syntax, const Picture& source, const Picture* reference, Picture* reconstruction,
                  std::vector<uint8_t>* out) {
    reconstruction->resize_in_macroblocks(source.width_mbs(), source.height_mbs());
    SliceCoder coder(syntax, source, reference, reconstruction);
    coder.code(out);
}

}  // namespace vorn::h264
