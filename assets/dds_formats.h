#pragma once
// DDS pixel formats: DXGI_FORMAT numbers (the published enumeration), what
// legacy headers without a DX10 extension mean in those terms, and which
// engine format each becomes.

#include <cstdint>

#include "gfx/graphics_types.h"

namespace vorn {

// The legacy pixel-format block of a DDS header (file offsets 76-107).
struct DdsPixelFormat {
    uint32_t size = 0;
    uint32_t flags = 0;  // 0x4 FourCC, 0x40 RGB, 0x20000 luminance, 0x2 alpha
    uint32_t fourCC = 0;
    uint32_t bitCount = 0;
    uint32_t masks[4] = {};  // red, green, blue, alpha
};

inline constexpr uint32_t dds_four_cc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Bits per pixel of DXGI formats 1-115 (block formats per texel); 0 outside
// that range and for the video and palette formats 100-114.
uint32_t dxgi_bits_per_pixel(uint32_t dxgiFormat);

// The DXGI format a legacy pixel format describes, testing the RGB,
// luminance, alpha and FourCC flags in that order; 0 when none matches.
uint32_t dxgi_format_from_pixel_format(const DdsPixelFormat& pixelFormat);

// The engine format of a DXGI format, Undefined when it has none. Values
// that name a real format the engine lacks log "DDS Loader: Unsupported
// format encountered, support me." first; 0, 100-114 and anything above 115
// (not formats a texture file can hold) stay silent.
EFormat eformat_from_dxgi(uint32_t dxgiFormat);

// Bytes of one w × h surface: whole 4 × 4 blocks for the BC formats, pairs of
// texels for the packed 4:2:2 formats 68 and 69, whole bytes per row
// otherwise; 0 outside 1-115 and for a zero-sized block surface.
uint64_t dds_surface_size(uint32_t width, uint32_t height, uint32_t dxgiFormat);

}  // namespace vorn
