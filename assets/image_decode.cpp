#include "assets/image_decode.h"

#include <stb_image.h>

#include <algorithm>
#include <cstring>

#include "assets/dds_reader.h"
#include "assets/exr_reader.h"
#include "assets/image_bounds.h"
#include "assets/image_stb.h"
#include "assets/pnm16_decode.h"
#include "assets/texture_size.h"
#include "core/half.h"
#include "core/log.h"

namespace vorn {

namespace {

constexpr const char* kTag = "ImageLoader";

// A header whose texels would not fit a record is refused from its size
// alone, before stb_image allocates them.
bool fits_a_record(const StbImageHeader& header, uint32_t decodedTexelBytes) {
    if (uint64_t(header.width) * header.height * decodedTexelBytes <= kMaxTextureBytes) return true;
    VORN_LOG_WARNING(kTag, "Image of %u x %u texels is too large for a texture.", header.width, header.height);
    set_image_failure_reason("too large");
    return false;
}

void set_single_level_2d(TextureAsset* out, EFormat format, int width, int height) {
    out->mFormat = format;
    out->mType = ETextureType::Texture2D;
    out->mWidth = uint32_t(width);
    out->mHeight = uint32_t(height);
    out->mDepth = 1;
    out->mMips = 1;
}

// Makes the decoder's block of byteCount texel bytes the record's: taken
// over whole when the record's own allocator made it and the record has no
// storage set aside (for a mip chain), else copied into that storage. The
// decoder's block is gone either way. False when storage was refused.
bool keep_decoded(TextureAsset* out, void* block, uint32_t byteCount, Allocator* allocator) {
    if (out->mBytes.allocator() == allocator && out->mBytes.capacity() < byteCount) {
        out->mBytes.adopt(static_cast<uint8_t*>(block), byteCount);
        return true;
    }
    out->mBytes.resize(byteCount);
    const bool stored = out->mBytes.mSize == byteCount;
    if (stored) std::memcpy(out->mBytes.mData, block, byteCount);
    image_free(block);
    return stored;
}

EAssetResult decode_8bit(EFileFormat format, const uint8_t* data, int32_t size, bool srgb, TextureAsset* out,
                         Allocator* allocator) {
    ImageAllocatorScope scope(allocator);
    uint64_t limit = 0;
    if (EAssetResult refused = check_stb_image(format, data, size, 4, &limit); refused != EAssetResult::Success)
        return refused;
    ImageRequestLimit bound(limit);
    int width = 0, height = 0, channels = 0;
    uint8_t* pixels = load_8bit_texels(data, size, 4, &width, &height, &channels);
    if (pixels == nullptr) return EAssetResult::AssetNotFound;
    if (!keep_decoded(out, pixels, uint32_t(width) * uint32_t(height) * 4, allocator)) return EAssetResult::OutOfMemory;
    set_single_level_2d(out, srgb ? EFormat::RGBA8_SRGB : EFormat::RGBA8_UNORM, width, height);
    return EAssetResult::Success;
}

// 8-bit RGBA texels to float (or half) RGBA through the tables; each thread
// converts one contiguous range.
void ldr_to_floats(const uint8_t* texels, uint64_t count, const float colour[256], const float alpha[256], bool halves,
                   uint8_t* out) {
    const int64_t n = int64_t(count);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        const float value = (i & 3) == 3 ? alpha[texels[i]] : colour[texels[i]];
        if (halves) {
            const uint16_t half = float_to_half(value);
            std::memcpy(out + 2 * i, &half, 2);
        } else {
            std::memcpy(out + 4 * i, &value, 4);
        }
    }
}

EAssetResult decode_float(EFileFormat format, const uint8_t* data, int32_t size, TextureAsset* out, Allocator* allocator) {
    ImageAllocatorScope scope(allocator);
    uint64_t limit = 0;
    // Judged as floats, the most a texel of the record takes.
    if (EAssetResult refused = check_stb_image(format, data, size, 16, &limit); refused != EAssetResult::Success)
        return refused;
    ImageRequestLimit bound(limit);
    int width = 0, height = 0, channels = 0;
    if (stbi_is_hdr_from_memory(data, size) != 0) {
        float* floats = stbi_loadf_from_memory(data, size, &width, &height, &channels, 4);
        if (floats == nullptr) return EAssetResult::AssetNotFound;
        if (!keep_decoded(out, floats, uint32_t(width) * uint32_t(height) * 16, allocator)) return EAssetResult::OutOfMemory;
        set_single_level_2d(out, EFormat::RGBA32_Float, width, height);
        return EAssetResult::Success;
    }
    // Any other image is what stb's float loader makes of its 8-bit texels,
    // kept as halves for 16-bit images. Converted here straight into the
    // record, the 8-bit texels are the only copy beside it: stb's loader
    // would hold a float copy of the image as well.
    const bool sixteenBit = stbi_is_16_bit_from_memory(data, size) != 0;
    float colour[256], alpha[256];
    if (!stb_ldr_to_float_tables(colour, alpha)) return EAssetResult::AssetNotFound;
    uint8_t* pixels = load_8bit_texels(data, size, 4, &width, &height, &channels);
    if (pixels == nullptr) return EAssetResult::AssetNotFound;
    const uint64_t count = uint64_t(width) * uint64_t(height) * 4;
    const uint32_t byteCount = uint32_t(count * (sixteenBit ? 2 : 4));
    out->mBytes.resize(byteCount);
    const bool stored = out->mBytes.mSize == byteCount;
    if (stored) ldr_to_floats(pixels, count, colour, alpha, sixteenBit, out->mBytes.mData);
    image_free(pixels);
    if (!stored) return EAssetResult::OutOfMemory;
    set_single_level_2d(out, sixteenBit ? EFormat::RGBA16_Float : EFormat::RGBA32_Float, width, height);
    return EAssetResult::Success;
}

}  // namespace

EAssetResult check_stb_image(EFileFormat format, const uint8_t* data, int32_t size, uint32_t decodedTexelBytes,
                             uint64_t* requestLimit) {
    *requestLimit = 0;
    const uint64_t bytes = size > 0 ? uint64_t(size) : 0;
    if (const char* reason = refuse_before_probing(data, bytes)) {
        set_image_failure_reason(reason);
        return EAssetResult::AssetNotFound;
    }
    const StbImageHeader header = probe_stb_image(data, size);
    if (header.decoder == EStbDecoder::None) {
        set_format_failure_reason(format, data, size);
        return EAssetResult::AssetNotFound;
    }
    if (!fits_a_record(header, decodedTexelBytes)) return EAssetResult::InvalidData;
    if (const char* reason = refuse_unfillable_image(header, data, bytes)) {
        set_image_failure_reason(reason);
        return EAssetResult::AssetNotFound;
    }
    *requestLimit = image_request_limit(header, bytes);
    // A PNG's blocks are known from its header and chunks: a larger request
    // is a stream that inflates past its rows, refused as "outofmem".
    if (const uint64_t largest = stb_largest_block_bytes(data, size); largest != 0)
        *requestLimit = std::min(*requestLimit, largest);
    return EAssetResult::Success;
}

uint8_t* load_8bit_texels(const uint8_t* data, int32_t size, int32_t requestedChannels, int32_t* width,
                          int32_t* height, int32_t* channelsInFile) {
    Pnm16Header pnm;
    if (size > 0 && read_pnm16_header(data, uint64_t(size), &pnm))
        return decode_pnm16_8bit(data, uint64_t(size), requestedChannels, width, height, channelsInFile);
    return stbi_load_from_memory(data, size, width, height, channelsInFile, requestedChannels);
}

EAssetResult decode_image_in_process(EFileFormat format, const uint8_t* data, int32_t size, bool srgb, TextureAsset* out,
                                     Allocator* allocator) {
    // A reason left from an earlier file must not speak for this one.
    set_image_failure_reason(nullptr);
    if (data == nullptr || size <= 0) return EAssetResult::InvalidData;
    switch (format) {
        case EFileFormat::Png:
        case EFileFormat::Jpg:
        case EFileFormat::Bmp:
        case EFileFormat::Tga: return decode_8bit(format, data, size, srgb, out, allocator);
        case EFileFormat::Hdr: return decode_float(format, data, size, out, allocator);
        case EFileFormat::Dds:
            return load_dds(data, uint64_t(size), out) ? EAssetResult::Success : EAssetResult::InvalidData;
        case EFileFormat::Exr: return load_exr(data, uint64_t(size), out);
        default: return EAssetResult::InvalidData;
    }
}

}  // namespace vorn
