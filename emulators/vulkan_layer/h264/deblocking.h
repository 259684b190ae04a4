#pragma once
// The in-loop deblocking filter, run over a whole reconstructed picture after
// its last macroblock, as a decoder does before the picture becomes a reference.

#include <vector>

#include "emulators/vulkan_layer/h264/macroblock.h"
#include "emulators/vulkan_layer/h264/picture.h"

namespace vorn::h264 {

struct DeblockingParams {
    int disableIdc = 0;  // disable_deblocking_filter_idc; 1 turns the filter off
    int alphaOffsetDiv2 = 0;
    int betaOffsetDiv2 = 0;
    int chromaQpOffset = 0;
};

// macroblocks holds one entry per macroblock in raster order; one slice per picture.
void deblock_picture(Picture* picture, const std::vector<MacroblockInfo>& macroblocks, const DeblockingParams& params);

}  // namespace vorn::h264
