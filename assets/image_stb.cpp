// stb_image and stb_image_write, compiled once with the engine's allocation
// hooks, the image allocator those hooks read, and what the engine asks of
// stb_image's internals: its decoder tests and failure reason.

#include <cstdlib>
#include <cstring>

#include "assets/image_decode.h"
#include "assets/image_stb.h"

#define STBI_MALLOC(size) ::vorn::image_malloc(size)
#define STBI_REALLOC(block, size) ::vorn::image_realloc(block, size)
#define STBI_FREE(block) ::vorn::image_free(block)
#define STBIW_MALLOC(size) ::vorn::image_malloc(size)
#define STBIW_REALLOC(block, size) ::vorn::image_realloc(block, size)
#define STBIW_FREE(block) ::vorn::image_free(block)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

namespace vorn {

namespace {
Allocator* gImageAllocator = nullptr;
thread_local uint64_t tRequestLimit = UINT64_MAX;

bool within_limit(size_t size) { return uint64_t(size) <= tRequestLimit; }
}  // namespace

ImageAllocatorScope::ImageAllocatorScope(Allocator* allocator) { gImageAllocator = allocator; }

ImageAllocatorScope::~ImageAllocatorScope() { gImageAllocator = nullptr; }

Allocator* current_image_allocator() { return gImageAllocator; }

ImageRequestLimit::ImageRequestLimit(uint64_t bytes) : mOuter(tRequestLimit) { tRequestLimit = bytes; }

ImageRequestLimit::~ImageRequestLimit() { tRequestLimit = mOuter; }

void* image_malloc(size_t size) {
    if (!within_limit(size)) return nullptr;
    return gImageAllocator != nullptr ? gImageAllocator->allocate(size, 8) : std::malloc(size);
}

void* image_realloc(void* block, size_t size) {
    if (!within_limit(size)) return nullptr;
    if (gImageAllocator == nullptr) return std::realloc(block, size);
    return block == nullptr ? gImageAllocator->allocate(size, 8) : gImageAllocator->reallocate(block, size, 8);
}

void image_free(void* block) {
    if (block == nullptr) return;
    if (gImageAllocator != nullptr) {
        gImageAllocator->deallocate(block);
    } else {
        std::free(block);
    }
}

const char* image_failure_reason() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? reason : "";
}

void set_image_failure_reason(const char* reason) { stbi__g_failure_reason = reason; }

bool stb_ldr_to_float_tables(float colour[256], float alpha[256]) {
    auto* ramp = static_cast<stbi_uc*>(image_malloc(256 * 4));
    if (ramp == nullptr) return false;
    for (int value = 0; value < 256; ++value) std::memset(ramp + 4 * value, value, 4);
    // Takes the ramp and frees it, as the loader hands it its texels.
    float* floats = stbi__ldr_to_hdr(ramp, 256, 1, 4);
    if (floats == nullptr) return false;
    for (int value = 0; value < 256; ++value) {
        colour[value] = floats[4 * value];
        alpha[value] = floats[4 * value + 3];
    }
    image_free(floats);
    return true;
}

StbImageHeader probe_stb_image(const uint8_t* data, int32_t size) {
    StbImageHeader header;
    if (data == nullptr || size <= 0) return header;
    stbi__context s;
    stbi__start_mem(&s, data, size);
    // The order of stb_image's loader; its float loader tries HDR first, which
    // picks nothing else, as only TGA's weak test could also pass.
    if (stbi__png_test(&s)) header.decoder = EStbDecoder::Png;
    else if (stbi__bmp_test(&s)) header.decoder = EStbDecoder::Bmp;
    else if (stbi__gif_test(&s)) header.decoder = EStbDecoder::Gif;
    else if (stbi__psd_test(&s)) header.decoder = EStbDecoder::Psd;
    else if (stbi__pic_test(&s)) header.decoder = EStbDecoder::Pic;
    else if (stbi__jpeg_test(&s)) header.decoder = EStbDecoder::Jpeg;
    else if (stbi__pnm_test(&s)) header.decoder = EStbDecoder::Pnm;
    else if (stbi__hdr_test(&s)) header.decoder = EStbDecoder::Hdr;
    else if (stbi__tga_test(&s)) header.decoder = EStbDecoder::Tga;
    if (header.decoder == EStbDecoder::None) return header;

    int width = 0, height = 0, channels = 0, found = 0;
    stbi__start_mem(&s, data, size);
    switch (header.decoder) {
        case EStbDecoder::Png: found = stbi__png_info(&s, &width, &height, &channels); break;
        case EStbDecoder::Bmp: found = stbi__bmp_info(&s, &width, &height, &channels); break;
        case EStbDecoder::Gif: found = stbi__gif_info(&s, &width, &height, &channels); break;
        case EStbDecoder::Pic: found = stbi__pic_info(&s, &width, &height, &channels); break;
        case EStbDecoder::Psd: found = stbi__psd_info(&s, &width, &height, &channels); break;
        case EStbDecoder::Jpeg: found = stbi__jpeg_info(&s, &width, &height, &channels); break;
        case EStbDecoder::Pnm: found = stbi__pnm_info(&s, &width, &height, &channels); break;
        case EStbDecoder::Hdr: found = stbi__hdr_info(&s, &width, &height, &channels); break;
        case EStbDecoder::Tga: found = stbi__tga_info(&s, &width, &height, &channels); break;
        case EStbDecoder::None: break;
    }
    // A header the decoder cannot read is its own to report when it loads.
    if (found != 0 && width > 0 && height > 0) {
        header.width = uint32_t(width);
        header.height = uint32_t(height);
    }
    return header;
}

void set_format_failure_reason(EFileFormat format, const uint8_t* data, int32_t size) {
    stbi__g_failure_reason = nullptr;
    const char* fallback = "unknown image type";
    if (data != nullptr && size > 0) {
        stbi__context s;
        stbi__start_mem(&s, data, size);
        int width = 0, height = 0, channels = 0;
        // The decoder's own header check says why, where it says anything.
        switch (format) {
            case EFileFormat::Png: stbi__png_info(&s, &width, &height, &channels), fallback = "bad png sig"; break;
            case EFileFormat::Jpg: stbi__jpeg_info(&s, &width, &height, &channels), fallback = "no SOI"; break;
            case EFileFormat::Bmp: stbi__bmp_info(&s, &width, &height, &channels), fallback = "not BMP"; break;
            case EFileFormat::Tga: stbi__tga_info(&s, &width, &height, &channels), fallback = "not TGA"; break;
            case EFileFormat::Hdr: stbi__hdr_info(&s, &width, &height, &channels), fallback = "not HDR"; break;
            default: break;
        }
    }
    if (stbi__g_failure_reason == nullptr) stbi__g_failure_reason = fallback;
}

}  // namespace vorn
