#pragma once
// Records the RGB8 packing of a region of the colour target into a buffer
// (built-in shader 107, shaders/shared/interop_shared.h), as the interop
// and readback components both use it.

#include <cstdint>

#include "gfx/graphics_types.h"

namespace vorn {

inline constexpr uint32_t kShaderColorPack = 107;

// Packs width x height pixels from (x, y) of the colour target into the
// first width x height x 3 bytes of the output, clipped to the target's
// extent and to the rows the output has room for (outputBytes). False, with
// nothing recorded, when nothing fits or there is no output or pipeline.
bool record_color_pack(CommandBuffer* commandBuffer, ComputeShader* pipeline, RenderTexture* color, uint32_t x, uint32_t y,
                       uint32_t width, uint32_t height, GraphicsBuffer* output, uint64_t outputBytes);

}  // namespace vorn
