#pragma once
// What the coder remembers of each coded macroblock: the choices that later
// macroblocks' contexts and the deblocking filter depend on.

#include <cstdint>

namespace vorn::h264 {

enum class EMacroblockKind : uint8_t {
    Skip,        // P_Skip: the reference's samples, nothing coded
    Intra16x16,  // Intra 16x16 prediction with a residual
};

struct MacroblockInfo {
    EMacroblockKind kind = EMacroblockKind::Skip;
    int qp = 0;
    uint8_t cbpLuma = 0;    // 0 or 15
    uint8_t cbpChroma = 0;  // 0, 1 (DC only) or 2 (DC and AC)
    uint8_t chromaMode = 0;
    bool lumaDcCoded = false;
    uint16_t lumaAcCoded = 0;      // bit y * 4 + x: the 4x4 block's AC coded_block_flag
    uint8_t chromaDcCoded = 0;     // bit 0 Cb, bit 1 Cr
    uint8_t chromaAcCoded[2] = {};  // bit y * 2 + x per component
    bool qpDeltaNonZero = false;

    bool intra() const { return kind == EMacroblockKind::Intra16x16; }
};

}  // namespace vorn::h264
