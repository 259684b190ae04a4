#pragma once
// Intra 16x16 luma and 8x8 chroma prediction from the reconstructed samples
// around a macroblock, before deblocking.

#include <cstdint>

#include "emulators/vulkan_layer/h264/picture.h"

namespace vorn::h264 {

enum ELumaIntraMode : int { kLumaVertical = 0, kLumaHorizontal = 1, kLumaDc = 2, kLumaPlane = 3 };
enum EChromaIntraMode : int { kChromaDc = 0, kChromaHorizontal = 1, kChromaVertical = 2, kChromaPlane = 3 };

// Which neighbouring macroblocks may be predicted from.
struct IntraNeighbours {
    bool left = false;
    bool top = false;
    bool topLeft = false;
};

bool luma_mode_available(int mode, const IntraNeighbours& neighbours);
bool chroma_mode_available(int mode, const IntraNeighbours& neighbours);

// The 16x16 prediction of the macroblock at (mbX, mbY) of plane, raster order.
void predict_luma_16x16(const Plane& plane, int mbX, int mbY, int mode, const IntraNeighbours& neighbours,
                        uint8_t prediction[256]);
// The 8x8 prediction of one chroma component of the macroblock at (mbX, mbY).
void predict_chroma_8x8(const Plane& plane, int mbX, int mbY, int mode, const IntraNeighbours& neighbours,
                        uint8_t prediction[64]);

}  // namespace vorn::h264
