// stb_image and stb_image_write, compiled once with the engine's allocation
// hooks, the image allocator those hooks read, and what the engine asks of
// stb_image's internals: its decoder tests and failure reason.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "assets/image_decode.h"
#include "assets/image_stb.h"
#include "core/prefault.h"

#define STBI_MALLOC(size) ::vorn::image_malloc(size)
#define STBI_REALLOC(block, size) ::vorn::image_realloc(block, size)
#define STBI_FREE(block) ::vorn::image_free(block)
#define STBIW_MALLOC(size) ::vorn::image_malloc(size)
#define STBIW_REALLOC(block, size) ::vorn::image_realloc(block, size)
#define STBIW_FREE(block) ::vorn::image_free(block)
// Its PNG decoder inflates through zlib (png_inflate.cpp).
#define STBI_NO_ZLIB
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

namespace vorn {

namespace {
Allocator* gImageAllocator = nullptr;
// Requests the allocator itself refused, the request limit's refusals aside.
std::atomic<uint64_t> gAllocationsRefused{0};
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
    void* block = gImageAllocator != nullptr ? gImageAllocator->allocate(size, 8) : std::malloc(size);
    if (block == nullptr && size != 0) gAllocationsRefused.fetch_add(1, std::memory_order_relaxed);
    // The decoders fill what they ask for here (an inflated stream, the
    // texels): its pages are made in one call rather than a fault each.
    // Blocks grown by image_realloc are left to fault, as they are asked
    // for ahead of their use.
    prefault_for_writing(block, size);
    return block;
}

void* image_realloc(void* block, size_t size) {
    if (!within_limit(size)) return nullptr;
    void* grown;
    if (gImageAllocator == nullptr)
        grown = std::realloc(block, size);
    else
        grown = block == nullptr ? gImageAllocator->allocate(size, 8) : gImageAllocator->reallocate(block, size, 8);
    if (grown == nullptr && size != 0) gAllocationsRefused.fetch_add(1, std::memory_order_relaxed);
    return grown;
}

uint64_t image_allocations_refused() { return gAllocationsRefused.load(std::memory_order_relaxed); }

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

namespace {

#ifdef VORN_STB_PNG_FILTER_ROWS
constexpr bool kStbFiltersThroughTwoRows = true;
#else
constexpr bool kStbFiltersThroughTwoRows = false;
#endif

uint32_t read_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// A block stb_image grows by doubling from start until it holds need: its
// final size, and in peak the most it held while growing (the block it
// left beside the one it moved to).
uint64_t doubled_block(uint64_t start, uint64_t need, uint64_t* peak) {
    uint64_t size = start;
    *peak = size;
    while (size < need && size != 0) {
        *peak = size + 2 * size;
        size *= 2;
    }
    return size;
}

// stbi__convert_format: a new block of four channels beside the old one,
// unless the image has four already.
uint64_t to_four_channels(uint64_t texels, uint32_t channels, uint32_t bytesPerChannel) {
    return channels == 4 ? texels * 4 * bytesPerChannel : texels * (channels + 4) * bytesPerChannel;
}

// The PNG decoder: its compressed data gathered in one block, inflated into
// a block grown from its guess of the rows' size, the image made from the
// rows (pass by pass for an interlaced file), a palette expanded beside it,
// then four channels and 8 bits made beside what they convert.
uint64_t png_peak(const uint8_t* data, uint64_t size, uint64_t* largest = nullptr) {
    if (size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) return 0;
    const uint64_t x = read_be32(data + 16), y = read_be32(data + 20);
    const uint32_t depth = data[24], colour = data[25], interlaced = data[28];
    const uint32_t n = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const bool palette = colour == 3;
    const uint32_t bytes = depth == 16 ? 2 : 1;
    bool transparency = false;
    uint64_t firstIdat = 0, idat = 0;
    for (uint64_t at = 8; at + 12 <= size;) {
        const uint64_t length = read_be32(data + at);
        if (std::memcmp(data + at + 4, "tRNS", 4) == 0) transparency = true;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) {
            if (idat == 0) firstIdat = length;
            idat += length;
        }
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) break;
        at += 12 + length;
    }
    uint64_t idataPeak = 0;
    const uint64_t idata = doubled_block(firstIdat > 4096 ? firstIdat : 4096, idat, &idataPeak);

    // The rows as the file holds them: one filter byte each, pass by pass.
    static constexpr uint32_t kXOrigin[7] = {0, 4, 0, 2, 0, 1, 0}, kYOrigin[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr uint32_t kXStep[7] = {8, 8, 4, 4, 2, 2, 1}, kYStep[7] = {8, 8, 8, 4, 4, 2, 2};
    const uint32_t outN = (n == 3 && !palette) || (transparency && !palette) ? n + 1 : n;
    uint64_t rows = 0, largestPass = 0, filterRows = 0;
    for (uint32_t p = 0; p < (interlaced ? 7u : 1u); ++p) {
        const uint64_t px = interlaced ? (x > kXOrigin[p] ? (x - kXOrigin[p] + kXStep[p] - 1) / kXStep[p] : 0) : x;
        const uint64_t py = interlaced ? (y > kYOrigin[p] ? (y - kYOrigin[p] + kYStep[p] - 1) / kYStep[p] : 0) : y;
        if (px == 0 || py == 0) continue;
        rows += ((n * px * depth + 7) / 8 + 1) * py;
        largestPass = std::max(largestPass, px * py * outN * bytes);
        filterRows = std::max(filterRows, kStbFiltersThroughTwoRows ? 2 * ((n * px * depth + 7) / 8) : 0);
    }
    const uint64_t guess = (x * depth + 7) / 8 * y * n + y;
    uint64_t inflatePeak = 0;
    const uint64_t inflated = doubled_block(guess, rows, &inflatePeak);

    const uint64_t texels = x * y, image = texels * outN * bytes;
    uint64_t peak = std::max(idataPeak, idata + inflatePeak);
    peak = std::max(peak, inflated + image + (interlaced ? largestPass : 0) + filterRows);
    uint32_t channels = outN;
    if (palette) {
        peak = std::max(peak, inflated + image + texels * 4);
        channels = 4;
    }
    peak = std::max(peak, to_four_channels(texels, channels, bytes));
    if (bytes == 2) peak = std::max(peak, texels * 4 * 3);
    if (largest != nullptr)
        *largest = std::max({idata, inflated, image, largestPass, texels * 4 * bytes});
    return peak;
}

// The JPEG decoder: its state, a plane per component as large as whole MCUs
// cover (and the coefficients of a progressive file beside it), a line per
// component and the RGBA result.
uint64_t jpeg_peak(const uint8_t* data, int32_t size) {
    stbi__context s;
    stbi__start_mem(&s, data, size);
    auto* j = static_cast<stbi__jpeg*>(std::malloc(sizeof(stbi__jpeg)));
    if (j == nullptr) return 0;
    j->s = &s;
    stbi__setup_jpeg(j);
    uint64_t peak = 0;
    if (stbi__decode_jpeg_header(j, STBI__SCAN_header) != 0) {
        const uint64_t x = s.img_x, y = s.img_y;
        int hMax = 1, vMax = 1;
        for (int i = 0; i < s.img_n; ++i) {
            hMax = std::max(hMax, j->img_comp[i].h);
            vMax = std::max(vMax, j->img_comp[i].v);
        }
        const uint64_t mcuX = (x + uint64_t(hMax) * 8 - 1) / (uint64_t(hMax) * 8);
        const uint64_t mcuY = (y + uint64_t(vMax) * 8 - 1) / (uint64_t(vMax) * 8);
        peak = sizeof(stbi__jpeg) + x * y * 4 + 1;
        for (int i = 0; i < s.img_n; ++i) {
            const uint64_t plane = mcuX * uint64_t(j->img_comp[i].h) * 8 * mcuY * uint64_t(j->img_comp[i].v) * 8;
            peak += plane + 15 + (j->progressive ? 2 * plane + 15 : 0) + x + 3;
        }
    }
    std::free(j);
    return peak;
}

// The TGA decoder: its pixels as the file stores them, its palette beside
// them, then four channels beside those.
uint64_t tga_peak(const uint8_t* data, uint64_t size) {
    if (size < 18) return 0;
    const uint64_t x = uint64_t(data[12]) | uint64_t(data[13]) << 8, y = uint64_t(data[14]) | uint64_t(data[15]) << 8;
    const bool indexed = data[1] != 0;
    const uint32_t type = data[2] >= 8 ? data[2] - 8 : data[2];
    const uint64_t paletteLength = uint64_t(data[5]) | uint64_t(data[6]) << 8;
    const int comp = indexed ? stbi__tga_get_comp(data[7], 0, nullptr) : stbi__tga_get_comp(data[16], type == 3, nullptr);
    if (comp == 0) return 0;
    const uint64_t pixels = x * y * uint64_t(comp);
    return std::max(pixels + (indexed ? paletteLength * uint64_t(comp) : 0), to_four_channels(x * y, uint32_t(comp), 1));
}

// The PNM decoder: its samples as the file stores them, four channels made
// beside them. 16-bit samples are decoded by the engine (pnm16_decode.h)
// straight from the file's bytes into the 8-bit result.
uint64_t pnm_peak(const uint8_t* data, int32_t size) {
    stbi__context s;
    stbi__start_mem(&s, data, size);
    int x = 0, y = 0, n = 0;
    const int bits = stbi__pnm_info(&s, &x, &y, &n);
    if (bits == 0) return 0;
    const uint64_t texels = uint64_t(x) * uint64_t(y);
    if (bits == 16) return texels * 4;
    return texels * uint64_t(n) + (n != 4 ? texels * 4 : 0);
}

}  // namespace

bool stb_png_unfilters_through_two_rows() { return kStbFiltersThroughTwoRows; }

uint64_t stb_decode_peak_bytes(const uint8_t* data, int32_t size, bool floats) {
    const StbImageHeader header = probe_stb_image(data, size);
    const uint64_t texels = uint64_t(header.width) * header.height;
    switch (header.decoder) {
        case EStbDecoder::Png: return png_peak(data, uint64_t(size));
        case EStbDecoder::Jpeg: return jpeg_peak(data, size);
        case EStbDecoder::Tga: return tga_peak(data, uint64_t(size));
        case EStbDecoder::Pnm: return pnm_peak(data, size);
        case EStbDecoder::Bmp:
        case EStbDecoder::Psd:
        case EStbDecoder::Pic: return texels * 4;
        // The logical screen, its background and its history; for a small
        // screen, the decoder's state its header probe takes first.
        case EStbDecoder::Gif: return std::max<uint64_t>(texels * 9, sizeof(stbi__gif));
        case EStbDecoder::Hdr: {
            // Float RGBA, and a run-length scanline where rows may be encoded;
            // stbi_load makes 8-bit texels beside the floats.
            const uint64_t scanline = header.width >= 8 && header.width < 32768 ? uint64_t(header.width) * 4 : 0;
            return texels * 16 + (floats ? scanline : std::max(scanline, texels * 4));
        }
        case EStbDecoder::None: break;
    }
    return 0;
}

uint64_t stb_largest_block_bytes(const uint8_t* data, int32_t size) {
    if (probe_stb_image(data, size).decoder != EStbDecoder::Png) return 0;
    uint64_t largest = 0;
    return png_peak(data, uint64_t(size), &largest) != 0 ? largest : 0;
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
