/*
 * Translates DDS pixel descriptions into DXGI format numbers and those into engine formats, and
 * sizes surfaces. A legacy header goes through dxgi_format_from_pixel_format, which dispatches on
 * its flags to mask matching or a FourCC table. eformat_from_dxgi then picks the engine format,
 * and dxgi_bits_per_pixel and dds_surface_size give the per-texel and per-surface byte counts that
 * the reader checks and copies with.
 */
#include "assets/dds_formats.h"

#include <algorithm>

#include "core/log.h"

namespace vorn {

namespace {

// The legacy pixel-format flag bits, the same values listed on DdsPixelFormat::flags.
constexpr uint32_t kFourCC = 0x4;
constexpr uint32_t kRgb = 0x40;
constexpr uint32_t kLuminance = 0x20000;
constexpr uint32_t kAlpha = 0x2;

// All four masks must match exactly; a layout that differs in any channel, alpha included, maps to
// 0.
bool masks_are(const DdsPixelFormat& pf, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return pf.masks[0] == r && pf.masks[1] == g && pf.masks[2] == b && pf.masks[3] == a;
}

// Only 16- and 32-bit layouts are recognised; 24-bit and any other bit count give 0.
uint32_t dxgi_from_rgb(const DdsPixelFormat& pf) {
    if (pf.bitCount == 16) {
        if (masks_are(pf, 0x7C00, 0x03E0, 0x001F, 0x8000)) return 86;  // B5G5R5A1_UNORM
        if (masks_are(pf, 0xF800, 0x07E0, 0x001F, 0)) return 85;       // B5G6R5_UNORM
        if (masks_are(pf, 0x0F00, 0x00F0, 0x000F, 0xF000)) return 115;  // B4G4R4A4_UNORM
    } else if (pf.bitCount == 32) {
        // Channel order comes from the masks: red in the low byte is the RGBA order, and red in
        // the third byte is the BGRA order. A zero alpha mask picks the X variant.
        if (masks_are(pf, 0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 28;  // R8G8B8A8_UNORM
        if (masks_are(pf, 0xFFFF, 0xFFFF0000, 0, 0)) return 35;            // R16G16_UNORM
        if (masks_are(pf, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return 87;  // B8G8R8A8_UNORM
        if (masks_are(pf, 0xFF0000, 0xFF00, 0xFF, 0)) return 88;           // B8G8R8X8_UNORM
        if (masks_are(pf, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)) return 24;  // R10G10B10A2_UNORM
        if (masks_are(pf, 0xFFFFFFFF, 0, 0, 0)) return 41;                 // R32_FLOAT
    }
    return 0;
}

uint32_t dxgi_from_luminance(const DdsPixelFormat& pf) {
    if (pf.bitCount == 8 && masks_are(pf, 0xFF, 0, 0, 0)) return 61;        // R8_UNORM
    if (pf.bitCount == 16 && masks_are(pf, 0xFFFF, 0, 0, 0)) return 56;     // R16_UNORM
    if (pf.bitCount == 16 && masks_are(pf, 0xFF, 0, 0, 0xFF00)) return 49;  // R8G8_UNORM
    return 0;
}

// A linear search over a short constant table; any code not listed gives 0.
uint32_t dxgi_from_four_cc(uint32_t fourCC) {
    struct Entry {
        uint32_t fourCC;
        uint32_t dxgi;
    };
    // Some codes share a target, such as DXT2 with DXT3 and DXT4 with DXT5, so the difference
    // between them is not kept. The numeric entries are matched against the whole fourCC field.
    static constexpr Entry kTable[] = {
        {dds_four_cc('D', 'X', 'T', '1'), 71}, {dds_four_cc('D', 'X', 'T', '2'), 74},
        {dds_four_cc('D', 'X', 'T', '3'), 74}, {dds_four_cc('D', 'X', 'T', '4'), 77},
        {dds_four_cc('D', 'X', 'T', '5'), 77}, {dds_four_cc('A', 'T', 'I', '1'), 80},
        {dds_four_cc('B', 'C', '4', 'U'), 80}, {dds_four_cc('B', 'C', '4', 'S'), 81},
        {dds_four_cc('A', 'T', 'I', '2'), 83}, {dds_four_cc('B', 'C', '5', 'U'), 83},
        {dds_four_cc('B', 'C', '5', 'S'), 84}, {dds_four_cc('R', 'G', 'B', 'G'), 68},
        {dds_four_cc('G', 'R', 'G', 'B'), 69},
        // Direct3D 9 format numbers stored in place of a code.
        {36, 11}, {110, 13}, {111, 54}, {112, 34}, {113, 10}, {114, 41}, {115, 16}, {116, 2},
    };
    for (const Entry& entry : kTable) {
        if (entry.fourCC == fourCC) return entry.dxgi;
    }
    return 0;
}

}  // namespace

// The ranges are tested in ascending order and none overlap, so the first match is the answer.
// Block formats report bits per texel, so the 70-72 range gives 4.
uint32_t dxgi_bits_per_pixel(uint32_t f) {
    if (f >= 1 && f <= 4) return 128;
    if (f >= 5 && f <= 8) return 96;
    if (f >= 9 && f <= 22) return 64;
    if (f >= 23 && f <= 47) return 32;
    if (f >= 48 && f <= 59) return 16;
    if (f >= 60 && f <= 65) return 8;
    if (f == 66) return 1;
    if (f >= 67 && f <= 69) return 32;
    if (f >= 70 && f <= 72) return 4;
    if (f >= 73 && f <= 78) return 8;
    if (f >= 79 && f <= 81) return 4;
    if (f >= 82 && f <= 84) return 8;
    if (f >= 85 && f <= 86) return 16;
    if (f >= 87 && f <= 93) return 32;
    if (f >= 94 && f <= 99) return 8;
    if (f == 115) return 16;
    return 0;  // 0, the video and palette formats 100-114, and beyond
}

// Flags are tested RGB first, so a header that sets both the RGB and FourCC bits is read by its
// masks and its code is ignored.
uint32_t dxgi_format_from_pixel_format(const DdsPixelFormat& pf) {
    if (pf.flags & kRgb) return dxgi_from_rgb(pf);
    if (pf.flags & kLuminance) return dxgi_from_luminance(pf);
    // Alpha-only data is understood only at 8 bits.
    if (pf.flags & kAlpha) return pf.bitCount == 8 ? 65 : 0;  // A8_UNORM
    if (pf.flags & kFourCC) return dxgi_from_four_cc(pf.fourCC);
    return 0;
}

EFormat eformat_from_dxgi(uint32_t dxgiFormat) {
    switch (dxgiFormat) {
        case 2: return EFormat::RGBA32_Float;
        case 3: return EFormat::RGBA32_UINT;
        case 4: return EFormat::RGBA32_SINT;
        case 6: return EFormat::RGB32_Float;
        case 7: return EFormat::RGB32_UINT;
        case 8: return EFormat::RGB32_SINT;
        case 10: return EFormat::RGBA16_Float;
        case 11: return EFormat::RGBA16_UNORM;
        case 12: return EFormat::RGBA16_UINT;
        case 13: return EFormat::RGBA16_SNORM;
        case 14: return EFormat::RGBA16_SINT;
        case 16: return EFormat::RG32_Float;
        case 17: return EFormat::RG32_UINT;
        case 18: return EFormat::RG32_SINT;
        case 28: return EFormat::RGBA8_UNORM;
        case 29: return EFormat::RGBA8_SRGB;
        case 30: return EFormat::RGBA8_UINT;
        case 31: return EFormat::RGBA8_SNORM;
        case 32: return EFormat::RGBA8_SINT;
        case 34: return EFormat::RG16_Float;
        case 35: return EFormat::RG16_UNORM;
        case 36: return EFormat::RG16_UINT;
        case 37: return EFormat::RG16_SNORM;
        case 38: return EFormat::RG16_SINT;
        case 41: return EFormat::R32_Float;
        case 42: return EFormat::R32_UINT;
        case 43: return EFormat::R32_SINT;
        case 49: return EFormat::RG8_UNORM;
        case 50: return EFormat::RG8_UINT;
        case 51: return EFormat::RG8_SNORM;
        case 52: return EFormat::RG8_SINT;
        case 54: return EFormat::R16_Float;
        case 56: return EFormat::R16_UNORM;
        case 57: return EFormat::R16_UINT;
        case 58: return EFormat::R16_SNORM;
        case 59: return EFormat::R16_SINT;
        case 61: return EFormat::R8_UNORM;
        case 62: return EFormat::R8_UINT;
        case 63: return EFormat::R8_SNORM;
        case 64: return EFormat::R8_SINT;
        case 71: return EFormat::BC1_RGBA_UNORM;
        case 72: return EFormat::BC1_RGBA_SRGB;
        case 77: return EFormat::BC3_UNORM;
        case 78: return EFormat::BC3_SRGB;
        case 83: return EFormat::BC5_UNORM;
        case 84: return EFormat::BC5_SNORM;
        default: break;
    }
    // Known values the engine lacks fall through the switch and assert. The silent set is the
    // values no texture file can hold; inside the reader, its bits-per-pixel check turns those
    // away before this function is called.
    const bool silent = dxgiFormat == 0 || (dxgiFormat >= 100 && dxgiFormat <= 114) || dxgiFormat > 115;
    if (!silent) VORN_ASSERT_FAIL("DDS Loader: Unsupported format encountered, support me.");
    return EFormat::Undefined;
}

uint64_t dds_surface_size(uint32_t width, uint32_t height, uint32_t f) {
    uint32_t blockBytes = 0;
    // Block formats are found by range: 8-byte blocks for 70-72 and 79-81, and 16-byte blocks for
    // the other block ranges.
    if ((f >= 70 && f <= 72) || (f >= 79 && f <= 81)) blockBytes = 8;
    if ((f >= 73 && f <= 78) || (f >= 82 && f <= 84) || (f >= 94 && f <= 99)) blockBytes = 16;
    if (blockBytes != 0) {
        if (width == 0 || height == 0) return 0;
        // Blocks round up: format 71 at 5 × 3 needs 2 × 1 blocks, which is 16 bytes.
        const uint64_t columns = std::max<uint64_t>(1, (uint64_t(width) + 3) / 4);
        const uint64_t rows = std::max<uint64_t>(1, (uint64_t(height) + 3) / 4);
        return blockBytes * columns * rows;
    }
    // Two texels share 4 bytes, and odd widths round up: width 5 and height 2 give 3 × 4 × 2 = 24.
    if (f == 68 || f == 69) return ((uint64_t(width) + 1) / 2) * 4 * height;
    if (f < 1 || f > 115) return 0;
    // Each row rounds up to whole bytes: format 66 at 1 bit per pixel and width 10 takes 2 bytes
    // per row, and format 28 at width 3 takes 12.
    return uint64_t(height) * ((uint64_t(width) * dxgi_bits_per_pixel(f) + 7) / 8);
}

}  // namespace vorn
