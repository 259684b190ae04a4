#pragma once
// Codes one picture as one CABAC slice. Every macroblock of an I slice is
// Intra 16x16 with a residual; in a P slice each macroblock is either P_Skip
// (a copy of the reference at the same place) or Intra 16x16, whichever costs
// less distortion plus rate at the slice QP.

#include <cstdint>
#include <vector>

#include "emulators/vulkan_layer/h264/picture.h"
#include "emulators/vulkan_layer/h264/slice_header.h"

namespace vorn::h264 {

// source and reconstruction are pictures of whole macroblocks of the SPS
// size; reference (the same size) is needed by P slices. Appends the slice's
// NAL unit to out and leaves the deblocked picture in reconstruction.
void code_picture(const SliceSyntax& syntax, const Picture& source, const Picture* reference, Picture* reconstruction,
                  std::vector<uint8_t>* out);

}  // namespace vorn::h264
