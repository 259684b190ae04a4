#pragma once
// OpenEXR images through TinyEXR: the channels named exactly R, G, B and
// optionally A, all of one type, become RGBA16_Float (half channels) or
// RGBA32_Float (float channels); a missing A reads as 1.0.

#include <cstdint>

#include "assets/asset_types.h"
#include "assets/texture_asset.h"
#include "assets/texture_size.h"

namespace vorn {

// Fills out (in the unset state) from an EXR file in memory. Invalid Data,
// with a line under "ImageLoader" for anything but an unreadable version
// header, when the file cannot become a texture. Scanline and tiled
// single-part images are read; multi-part and deep files are refused.
EAssetResult load_exr(const uint8_t* data, uint64_t size, TextureAsset* out);

// The texture load_exr makes of the file, from its header alone, quietly:
// false for a header load_exr refuses before decoding (it says why then).
bool read_exr_shape(const uint8_t* data, uint64_t size, TextureShape* shape);

// The bytes TinyEXR allocates to decode the file, from its header alone:
// every channel's planes, of every level a tiled file holds, each tile
// whole. 0 for a header load_exr refuses before decoding.
uint64_t exr_decoder_bytes(const uint8_t* data, uint64_t size);

}  // namespace vorn
