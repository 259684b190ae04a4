#pragma once
// The 4x4 integer transform of H.264 and its quantisation. The inverse side
// (scaling and inverse transforms) follows the decoding process exactly, since
// the coder's reconstruction must match any decoder's bit for bit; the forward
// side is the coder's own choice. Blocks are 16 values in raster order
// (index y * 4 + x); DC arrays of a macroblock hold one value per 4x4 block,
// also in raster order of the blocks.

#include <cstdint>

namespace vorn::h264 {

// Scan position → raster index of the frame zig-zag scan.
extern const uint8_t kZigzag4x4[16];

// QPc for a luma QP and the PPS chroma QP offset (8-bit samples).
int chroma_qp(int lumaQp, int chromaQpOffset);

// residual → unscaled transform coefficients.
void forward_transform_4x4(const int32_t residual[16], int32_t coefficients[16]);
// Scaled coefficients d → residual, (x + 32) >> 6 included.
void inverse_transform_4x4(const int32_t scaled[16], int32_t residual[16]);

// Quantises coefficient i (raster index) of a block; intra rounding when intra.
int32_t quantize_4x4(int32_t coefficient, int raster, int qp, bool intra);
// Scales a level back (every position but the DC of blocks whose DC is coded apart).
int32_t dequantize_4x4(int32_t level, int raster, int qp);

// Intra 16x16 DC: the 16 block DCs → quantised levels, and the levels → the
// DC each block's inverse transform starts from.
void quantize_luma_dc(const int32_t dc[16], int qp, int32_t levels[16]);
void dequantize_luma_dc(const int32_t levels[16], int qp, int32_t dc[16]);

// Chroma DC of one 4:2:0 component: four block DCs, same roles as above.
void quantize_chroma_dc(const int32_t dc[4], int qp, bool intra, int32_t levels[4]);
void dequantize_chroma_dc(const int32_t levels[4], int qp, int32_t dc[4]);

}  // namespace vorn::h264
