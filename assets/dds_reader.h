#pragma once
// The DDS reader: "DDS " magic, a 124-byte header, an optional 20-byte DX10
// header, then every layer (or cube face) whole with all its levels, each
// level a tightly packed surface.

#include <cstdint>

#include "assets/texture_asset.h"

namespace vorn {

// What the headers say, once checked.
struct DdsLayout {
    uint32_t dxgiFormat = 0;
    EFormat format = EFormat::Undefined;
    ETextureType type = ETextureType::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    // Layers or faces for every type but Texture3D, where it is the depth.
    uint32_t depth = 1;
    uint32_t mips = 1;
    uint32_t dataOffset = 128;  // 148 with a DX10 header
    uint64_t byteSize = 0;      // texel bytes of the whole texture
};

// Checks the headers and works out the layout. False for a file the engine
// cannot hold: a damaged or truncated header, a format without an engine
// equivalent, sizes past the GPU limits (16384 texels for 1D/2D/cube,
// 2048 for volumes and layer counts), a zero extent, more levels than the full
// chain, or more bytes than a texture record can hold.
bool parse_dds_header(const uint8_t* data, uint64_t size, DdsLayout& layout);

// Appends every surface to out's bytes, layer after layer; false when the
// file ends before the last one.
bool copy_dds_surfaces(const uint8_t* data, uint64_t size, const DdsLayout& layout, TextureAsset* out);

// Fills out (in the unset state) from a DDS file in memory. On false out
// keeps whatever was set; the caller destroys it.
bool load_dds(const uint8_t* data, uint64_t size, TextureAsset* out);

}  // namespace vorn
