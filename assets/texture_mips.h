#pragma once
// One level of the CPU mip chain (TextureAsset::generate_mips runs the whole
// chain): each destination texel (x, y) averages the source texels at
// columns 2x, 2x + 1 and rows 2y, 2y + 1, each clamped to the last one.

#include <cstdint>

#include "assets/texture_asset.h"
#include "assets/texture_size.h"

namespace vorn {

// Whether TextureAsset::generate_mips builds a chain for a texture of this
// shape: a single-level RGBA8 (or sRGB) 2D texture at least 2 x 2.
bool gets_cpu_mip_chain(const TextureShape& shape);

// The shape with the levels generate_mips adds to it when mips are wanted
// and it gets a chain; else the shape as it is.
TextureShape with_cpu_mip_chain(TextureShape shape, bool mips);

// RGBA8 levels: sRGB texels average in linear light, the rest per byte with
// the truncated mean.
void downsample_level(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight, uint8_t* destination,
                      uint32_t destinationWidth, uint32_t destinationHeight, bool srgb);

}  // namespace vorn
