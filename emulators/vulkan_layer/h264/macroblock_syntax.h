#pragma once
// The CABAC binarisation of the macroblock-layer syntax elements the coder
// writes: mb_skip_flag, mb_type of Intra 16x16 macroblocks in I and P slices,
// intra_chroma_pred_mode, mb_qp_delta and residual blocks. Context increments
// that depend on neighbouring macroblocks are derived by the caller.

#include <cstdint>

#include "emulators/vulkan_layer/h264/cabac_encoder.h"

namespace vorn::h264 {

// ctxBlockCat of the residual blocks: Intra 16x16 DC and AC, luma 4x4,
// chroma DC and chroma AC.
enum EBlockCategory : int {
    kLumaDcBlock = 0,
    kLumaAcBlock = 1,
    kLuma4x4Block = 2,
    kChromaDcBlock = 3,
    kChromaAcBlock = 4,
};

void encode_skip_flag(CabacEncoder& cabac, bool skip, int contextIncrement);

// mb_type of an Intra 16x16 macroblock. In an I slice the first bin's context
// increment comes from the neighbours; in a P slice the type is the intra
// prefix followed by the same suffix.
void encode_intra16x16_type(CabacEncoder& cabac, bool sliceIsIntra, int lumaMode, int cbpLuma, int cbpChroma,
                            int firstBinIncrement);

void encode_chroma_pred_mode(CabacEncoder& cabac, int mode, int contextIncrement);
void encode_qp_delta(CabacEncoder& cabac, int delta, int contextIncrement);

// residual_block_cabac of one block: levels in coding (scan) order, count of
// them (16, 15 or 4). Writes coded_block_flag with its context increment and,
// when any level is not zero, the significance map and the levels. Returns the
// coded_block_flag.
bool encode_residual_block(CabacEncoder& cabac, int category, const int32_t* levels, int count, int codedBlockIncrement);

}  // namespace vorn::h264
