/*
 * Reads DDS image files into a TextureAsset in two passes. parse_dds_header checks the fixed
 * 128-byte header, hands the format and dimension rules to parse_dx10 or parse_legacy depending on
 * whether a DX10 extension follows, and derives the total byte size. copy_dds_surfaces then copies
 * each surface from the file into the texture's storage using that layout. load_dds runs both
 * passes and sets the texture's shape only once both succeed.
 */
#include "assets/dds_reader.h"

#include <algorithm>
#include <cstring>

#include "assets/dds_formats.h"
#include "assets/texture_size.h"
#include "core/log.h"
#include "core/prefault.h"

namespace vorn {

namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kHeaderEnd = 128;
constexpr uint32_t kDx10HeaderEnd = 148;
// Header limits: at most 15 mip levels, volumes up to 2048 per side, and at most 2048 array
// layers.
constexpr uint32_t kMaxMipCount = 15;
constexpr uint32_t kMaxVolumeExtent = 2048;
constexpr uint32_t kMaxLayers = 2048;

constexpr uint32_t kFlagHeight = 0x2;
constexpr uint32_t kFlagVolume = 0x800000;
constexpr uint32_t kPixelFormatFourCC = 0x4;
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2AllFaces = 0xFE00;
constexpr uint32_t kMiscTextureCube = 0x4;

enum : uint32_t { kDimension1D = 2, kDimension2D = 3, kDimension3D = 4 };

// memcpy reads fields at any alignment, in host byte order.
uint32_t u32_at(const uint8_t* data, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, data + offset, 4);
    return value;
}

bool extent_within(const DdsLayout& layout, uint32_t limit) { return layout.width <= limit && layout.height <= limit; }

// Reads the extension block: the DXGI format at offset 128, the resource dimension at 132, the
// misc flags at 136 and the array size at 140.
bool parse_dx10(const uint8_t* data, uint32_t flags, DdsLayout& layout) {
    const uint32_t dimension = u32_at(data, 132);
    const uint32_t misc = u32_at(data, 136);
    const uint32_t arraySize = u32_at(data, 140);
    if (arraySize == 0) return false;
    if (layout.depth > 1 && arraySize != 1) {
        VORN_ASSERT_FAIL("DDS Loader: arraySize and depth cannot be superior to 1 at the same time.");
    }
    // After the assertion, parsing continues, and the larger of arraySize and the header depth
    // becomes the layer count.
    layout.depth = std::max(arraySize, layout.depth);

    layout.dxgiFormat = u32_at(data, 128);
    // A format with no bit size is rejected before the engine lookup, so eformat_from_dxgi never
    // sees it from here.
    if (dxgi_bits_per_pixel(layout.dxgiFormat) == 0) return false;
    layout.format = eformat_from_dxgi(layout.dxgiFormat);
    // A format the engine cannot name would be uploaded as whatever the GPU
    // layer makes of Undefined, with a byte count that fits no texel size.
    if (layout.format == EFormat::Undefined) return false;

    switch (dimension) {
        case kDimension1D:
            layout.type = ETextureType::Texture1D;
            // A 1D texture may declare a height only if that height is 1; height and depth are
            // then forced to 1.
            if ((flags & kFlagHeight) && layout.height != 1) return false;
            layout.height = 1;
            layout.depth = 1;
            return layout.width <= kMaxTextureExtent;
        case kDimension2D:
            if (misc & kMiscTextureCube) {
                if (arraySize == 1) {
                    layout.type = ETextureType::TextureCube;
                    // A single cube is stored as six layers.
                    layout.depth = 6;
                    return extent_within(layout, kMaxTextureExtent);
                }
                // Six faces per cube; the layer limit of 2D arrays bounds the
                // product, which therefore cannot wrap either.
                if (layout.depth > kMaxLayers / 6) return false;
                layout.type = ETextureType::TextureCubeArray;
                layout.depth *= 6;
                return extent_within(layout, kMaxTextureExtent);
            }
            layout.type = ETextureType::Texture2D;
            return layout.depth <= kMaxLayers && extent_within(layout, kMaxTextureExtent);
        case kDimension3D:
            layout.type = ETextureType::Texture3D;
            if (!(flags & kFlagVolume) || arraySize != 1 || layout.depth > 1) return false;
            return extent_within(layout, kMaxVolumeExtent);
        default: return false;
    }
}

// Reads the 32-byte pixel-format block at offset 76 and maps it to a DXGI format. These headers
// carry no dimension field, so the volume flag and caps2 choose between 3D, cube and 2D.
bool parse_legacy(const uint8_t* data, uint32_t flags, DdsLayout& layout) {
    DdsPixelFormat pixelFormat;
    pixelFormat.size = u32_at(data, 76);
    pixelFormat.flags = u32_at(data, 80);
    pixelFormat.fourCC = u32_at(data, 84);
    pixelFormat.bitCount = u32_at(data, 88);
    for (uint32_t i = 0; i < 4; ++i) pixelFormat.masks[i] = u32_at(data, 92 + 4 * i);
    layout.dxgiFormat = dxgi_format_from_pixel_format(pixelFormat);
    if (layout.dxgiFormat == 0 || dxgi_bits_per_pixel(layout.dxgiFormat) == 0) return false;
    layout.format = eformat_from_dxgi(layout.dxgiFormat);
    if (layout.format == EFormat::Undefined) return false;

    if (flags & kFlagVolume) {
        layout.type = ETextureType::Texture3D;
        return layout.depth <= 1 && extent_within(layout, kMaxVolumeExtent);
    }
    layout.type = ETextureType::Texture2D;
    const uint32_t caps2 = u32_at(data, 112);
    if (caps2 & kCaps2CubeMap) {
        // A legacy cube must list all six faces; a partial cube is refused rather than filled.
        if ((caps2 & kCaps2AllFaces) != kCaps2AllFaces) return false;
        layout.type = ETextureType::TextureCube;
        layout.depth = 6;
    } else if (layout.depth > kMaxLayers) {
        return false;
    }
    return extent_within(layout, kMaxTextureExtent);
}

}  // namespace

bool parse_dds_header(const uint8_t* data, uint64_t size, DdsLayout& layout) {
    if (data == nullptr || size < kHeaderEnd) return false;
    // The magic, the header size 124 and the pixel-format size 32 must all match before any other
    // field is used.
    if (u32_at(data, 0) != kMagic || u32_at(data, 4) != 124 || u32_at(data, 76) != 32) return false;
    // The extension is present only when the FourCC flag is set and the code reads DX10. It then
    // moves the data start from 128 to 148.
    const bool dx10 = (u32_at(data, 80) & kPixelFormatFourCC) && u32_at(data, 84) == dds_four_cc('D', 'X', '1', '0');
    if (dx10 && size < kDx10HeaderEnd) return false;
    layout.dataOffset = dx10 ? kDx10HeaderEnd : kHeaderEnd;

    const uint32_t flags = u32_at(data, 8);
    layout.height = u32_at(data, 12);
    layout.width = u32_at(data, 16);
    // A depth of 0 in the header counts as 1, and so does a mip count of 0 below.
    layout.depth = std::max(1u, u32_at(data, 24));
    const uint32_t mipCount = u32_at(data, 28);
    if (mipCount > kMaxMipCount) return false;
    layout.mips = std::max(1u, mipCount);

    if (!(dx10 ? parse_dx10(data, flags, layout) : parse_legacy(data, flags, layout))) return false;

    // A zero extent, a chain longer than the texture, or more bytes than a
    // record holds: all give 0 here.
    layout.byteSize = texture_byte_size(layout.format, layout.type, layout.width, layout.height, layout.depth,
                                        layout.mips);
    return layout.byteSize != 0;
}

bool copy_dds_surfaces(const uint8_t* data, uint64_t size, const DdsLayout& layout, TextureAsset* out) {
    // The pixel data after the header must hold at least the layout's byte size. The test is
    // written this way so that neither side can underflow.
    if (size < layout.dataOffset || layout.byteSize > size - layout.dataOffset) return false;
    Vector<uint8_t>& bytes = out->mBytes;
    // The surfaces are copied straight into the record's storage, made once
    // at its final size and not cleared first: every byte is written below.
    bytes.clear();
    if (bytes.capacity() < layout.byteSize) bytes.set_capacity(uint32_t(layout.byteSize));
    if (bytes.capacity() < layout.byteSize) return false;  // refused storage, already reported
    prefault_for_writing(bytes.mData, layout.byteSize);

    const uint8_t* input = data + layout.dataOffset;
    const uint8_t* inputEnd = data + size;
    uint64_t written = 0;
    // False when the surface would run past either end.
    auto copy_surface = [&](uint64_t surface, uint64_t advance) {
        // There are two bounds: the copied bytes must fit what the layout has left to fill, and
        // the input must still hold advance bytes.
        if (surface > layout.byteSize - written || advance > uint64_t(inputEnd - input)) return false;
        std::memcpy(bytes.mData + written, input, surface);
        written += surface;
        input += advance;
        return true;
    };

    if (layout.type == ETextureType::Texture3D) {
        uint32_t w = layout.width, h = layout.height, d = layout.depth;
        for (uint32_t level = 0; level < layout.mips; ++level) {
            const uint64_t surface = dds_surface_size(w, h, layout.dxgiFormat);
            if (!copy_surface(surface, surface * d)) return false;
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
            d = std::max(1u, d / 2);
        }
    } else {
        // Layers are laid out one after another, each with its full mip chain, largest level
        // first. Each level halves width and height down to a floor of 1, so a width of 5 runs 5,
        // 2, 1.
        for (uint32_t layer = 0; layer < layout.depth; ++layer) {
            uint32_t w = layout.width, h = layout.height;
            for (uint32_t level = 0; level < layout.mips; ++level) {
                const uint64_t surface = dds_surface_size(w, h, layout.dxgiFormat);
                if (!copy_surface(surface, surface)) return false;
                w = std::max(1u, w / 2);
                h = std::max(1u, h / 2);
            }
        }
    }
    // Bytes the surfaces leave over, if the layout's size ever passes them,
    // are zero as before, never what the storage held.
    std::memset(bytes.mData + written, 0, layout.byteSize - written);
    // The size is set last, after all bytes are in place.
    bytes.mSize = uint32_t(layout.byteSize);
    return true;
}

bool load_dds(const uint8_t* data, uint64_t size, TextureAsset* out) {
    DdsLayout layout;
    if (!parse_dds_header(data, size, layout)) return false;
    // When the copy fails, the texture's bytes may already have been cleared, while its shape
    // fields keep their old values.
    if (!copy_dds_surfaces(data, size, layout, out)) return false;
    out->mFormat = layout.format;
    out->mType = layout.type;
    out->mWidth = layout.width;
    out->mHeight = layout.height;
    out->mDepth = layout.depth;
    out->mMips = layout.mips;
    return true;
}

}  // namespace vorn
