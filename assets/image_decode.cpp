#include "assets/image_decode.h"

#include <stb_image.h>

#include <algorithm>
#include <cstring>

#include "assets/dds_reader.h"
#include "assets/exr_reader.h"
#include "assets/texture_size.h"
#include "core/half.h"
#include "core/log.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ImageLoader";

// stb_image would allocate the whole image before finding out that the data
// cannot fill it, so a header claiming more texels than a record can hold is
// refused from stb's own size probe. Content stb cannot probe goes to the
// decoder, whose failure then speaks for it.
bool fits_a_record(const uint8_t* data, int32_t size, uint32_t decodedTexelBytes) {
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, size, &width, &height, &channels)) return true;
    if (uint64_t(width) * uint64_t(height) * decodedTexelBytes <= kMaxTextureBytes) return true;
    VORN_LOG_WARNING(kTag, "Image of %d x %d texels is too large for a texture.", width, height);
    return false;
}

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// stb_image builds a JPEG Huffman table from its 16 code counts without
// checking that they total at most 256 codes, and then writes past its tables.
// Every table of the file is checked first, in whatever segment it comes.
bool jpeg_tables_are_sound(const uint8_t* data, int32_t size) {
    const uint64_t end = uint64_t(size);
    if (end < 2 || data[0] != 0xFF || data[1] != 0xD8) return true;  // not a JPEG
    uint64_t at = 2;
    while (at + 4 <= end) {
        if (data[at] != 0xFF) {  // entropy-coded data between markers
            ++at;
            continue;
        }
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9) break;  // end of image
        const uint64_t segmentEnd = std::min(end, at + 2 + be16(data + at + 2));
        if (marker == 0xC4) {
            for (uint64_t table = at + 4; table + 17 <= segmentEnd;) {
                uint32_t codes = 0;
                for (int i = 1; i <= 16; ++i) codes += data[table + i];
                if (codes > 256) return false;
                table += 17 + codes;
            }
        }
        at = segmentEnd;
    }
    return true;
}

void set_single_level_2d(TextureAsset* out, EFormat format, int width, int height) {
    out->mFormat = format;
    out->mType = ETextureType::Texture2D;
    out->mWidth = uint32_t(width);
    out->mHeight = uint32_t(height);
    out->mDepth = 1;
    out->mMips = 1;
}

EAssetResult decode_8bit(const uint8_t* data, int32_t size, bool srgb, TextureAsset* out, Allocator* allocator) {
    ImageAllocatorScope scope(allocator);
    if (!jpeg_tables_are_sound(data, size)) return EAssetResult::AssetNotFound;
    if (!fits_a_record(data, size, 4)) return EAssetResult::InvalidData;
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, size, &width, &height, &channels, 4);
    if (pixels == nullptr) return EAssetResult::AssetNotFound;
    const uint32_t byteCount = uint32_t(width) * uint32_t(height) * 4;
    out->mBytes.resize(byteCount);
    const bool stored = out->mBytes.mSize == byteCount;
    if (stored) std::memcpy(out->mBytes.mData, pixels, byteCount);
    image_free(pixels);
    if (!stored) return EAssetResult::OutOfMemory;
    set_single_level_2d(out, srgb ? EFormat::RGBA8_SRGB : EFormat::RGBA8_UNORM, width, height);
    return EAssetResult::Success;
}

// Each thread converts one contiguous range.
void floats_to_halves(const float* floats, uint16_t* halves, uint64_t count) {
    const int64_t n = int64_t(count);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) halves[i] = float_to_half(floats[i]);
}

EAssetResult decode_float(const uint8_t* data, int32_t size, TextureAsset* out, Allocator* allocator) {
    ImageAllocatorScope scope(allocator);
    if (!jpeg_tables_are_sound(data, size)) return EAssetResult::AssetNotFound;
    // stb decodes to 32-bit floats whatever the record keeps.
    if (!fits_a_record(data, size, 16)) return EAssetResult::InvalidData;
    int width = 0, height = 0, channels = 0;
    float* floats = stbi_loadf_from_memory(data, size, &width, &height, &channels, 4);
    if (floats == nullptr) return EAssetResult::AssetNotFound;
    const uint64_t floatCount = uint64_t(width) * uint64_t(height) * 4;
    const bool sixteenBit = stbi_is_16_bit_from_memory(data, size) != 0;
    // Halves go straight into the record: no staging buffer to copy from.
    const uint32_t byteCount = uint32_t(floatCount * (sixteenBit ? 2 : 4));
    out->mBytes.resize(byteCount);
    const bool stored = out->mBytes.mSize == byteCount;
    if (stored && sixteenBit) {
        floats_to_halves(floats, reinterpret_cast<uint16_t*>(out->mBytes.mData), floatCount);
    } else if (stored) {
        std::memcpy(out->mBytes.mData, floats, byteCount);
    }
    image_free(floats);
    if (!stored) return EAssetResult::OutOfMemory;
    set_single_level_2d(out, sixteenBit ? EFormat::RGBA16_Float : EFormat::RGBA32_Float, width, height);
    return EAssetResult::Success;
}

}  // namespace

EAssetResult decode_image(EFileFormat format, const uint8_t* data, int32_t size, bool srgb, TextureAsset* out,
                          Allocator* allocator) {
    if (data == nullptr || size <= 0) return EAssetResult::InvalidData;
    switch (format) {
        case EFileFormat::Png:
        case EFileFormat::Jpg:
        case EFileFormat::Bmp:
        case EFileFormat::Tga: return decode_8bit(data, size, srgb, out, allocator);
        case EFileFormat::Hdr: return decode_float(data, size, out, allocator);
        case EFileFormat::Dds:
            return load_dds(data, uint64_t(size), out) ? EAssetResult::Success : EAssetResult::InvalidData;
        case EFileFormat::Exr: return load_exr(data, uint64_t(size), out);
        default: return EAssetResult::InvalidData;
    }
}

}  // namespace vorn
