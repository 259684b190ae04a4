#pragma once
// How many bytes a texture of a given shape holds, worked out in 64 bits so
// that no header field, however large, can wrap it. The DDS reader and the
// cache check both size textures through here, so a record that one accepts
// the other reads back.

#include <cstdint>

#include "gfx/graphics_types.h"

namespace vorn {

// Texel bytes a record may hold: its byte count, the record in front of it
// (an asset's data size) and the 26-byte blob header all stay inside 32 bits.
inline constexpr uint64_t kMaxTextureBytes = 0xFFFFFFFFull - 256u;

// The widest and tallest 2D texture (and cube face) the engine makes from a
// file: the devices it runs on take 16384 texels, and no more is certain.
inline constexpr uint32_t kMaxTextureExtent = 16384;

// What a texture is made of: format, type, extents and levels, as
// TextureAsset holds them (depth: a volume's depth, or the layers, 6 a cube).
struct TextureShape {
    EFormat format = EFormat::Undefined;
    ETextureType type = ETextureType::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mips = 0;
};

// Level count of a full chain down to 1 × 1 (× 1 for volumes): 1 + floor(log2)
// of the largest extent. 0 when an extent is 0.
uint32_t full_mip_count(uint32_t width, uint32_t height, uint32_t depth);

// Bytes of one level-sized surface (w × h texels, one slice) of format; block
// formats round up to whole 4 × 4 blocks. 0 for formats a texture asset never
// holds (depth, NV12, Undefined). Saturates at UINT64_MAX.
uint64_t surface_byte_size(EFormat format, uint32_t width, uint32_t height);

// Texels along each side of one block of the format: 4 for the block-
// compressed formats, 1 for the others, 0 for formats a texture asset never
// holds.
uint32_t format_block_extent(EFormat format);

// Bytes of a whole texture record: for Texture3D each level has
// max(1, depth >> level) slices; every other type holds depth layers of the
// full chain each. 0 for a shape that cannot exist: an unknown format or type,
// a 1D texture more than one texel high, a cube of other than 6 faces (a cube
// array of other than a multiple of 6), a zero extent, no level, more levels
// than the full chain, or more than kMaxTextureBytes in all.
uint64_t texture_byte_size(EFormat format, ETextureType type, uint32_t width, uint32_t height, uint32_t depth,
                           uint32_t mips);

}  // namespace vorn
