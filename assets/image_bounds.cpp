#include "assets/image_bounds.h"

#include <algorithm>
#include <cstring>

#include "assets/gif_pic_bounds.h"
#include "assets/image_bytes.h"

namespace vorn {

namespace {

// The most a deflate stream expands: a 258-byte match in two bits.
constexpr uint64_t kDeflateRatio = 1032;

const char* check_png(const ImageBytes& png, uint64_t width, uint64_t height) {
    uint64_t at = 8, compressed = 0;
    uint32_t depth = 0, colourType = 0;
    bool header = false;
    while (at < png.size) {
        const uint64_t length = png.be32(at);
        if (!png.holds(at, length + 12)) return "PNG chunk past end of file";
        const uint8_t* type = png.data + at + 4;
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            header = true;
            depth = png.at(at + 16);
            colourType = png.at(at + 17);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            compressed += length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += length + 12;
    }
    if (!header) return nullptr;  // the decoder names what is wrong
    uint64_t channels = 0;
    switch (colourType) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return nullptr;
    }
    // The filtered rows, their filter bytes left out (interlaced rows hold at
    // least as many bytes), all inflated from the IDAT chunks.
    const uint64_t rawBytes = width * depth * channels / 8 * height;
    if (rawBytes > kDeflateRatio * (compressed + 1)) return "PNG data too short for its size";
    return nullptr;
}

// Where stb_image's JPEG decoder reads its first marker after the start of
// the image, which its test finds behind any number of 0xFF fill bytes; 0
// when the test does not take the bytes for JPEG. No decoder it tries first
// takes a file that starts with 0xFF.
uint64_t jpeg_start(const ImageBytes& jpeg) {
    if (jpeg.at(0) != 0xFF) return 0;
    uint64_t at = 1;
    while (at < jpeg.size && jpeg.data[at] == 0xFF) ++at;
    return jpeg.at(at) == 0xD8 ? at + 1 : 0;
}

// Walks a JPEG's markers from `start` as the decoder finds them: segments by
// their length, entropy-coded data byte by byte, fill bytes, restart and
// stand-alone markers skipped, up to the end of the image. visit(marker, at)
// sees each segment whose marker sits at `at` and gives the offset to go on
// from (the segment's end as its length says, or where the decoder really
// stops reading it), or 0 to end the walk.
template <class Visit>
void walk_jpeg_segments(const ImageBytes& jpeg, uint64_t start, Visit&& visit) {
    uint64_t at = start;
    while (at + 4 <= jpeg.size) {
        if (jpeg.at(at) != 0xFF) {  // entropy-coded data between markers
            ++at;
            continue;
        }
        const uint32_t marker = jpeg.at(at + 1);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9) break;  // end of image
        const uint64_t next = visit(marker, at);
        if (next == 0) break;
        at = next;
    }
}

uint64_t jpeg_segment_end(const ImageBytes& jpeg, uint64_t at) { return at + 2 + jpeg.be16(at + 2); }

// stb_image builds a Huffman table from its 16 code counts without checking
// that they total at most 256 codes, and then writes past its tables; and it
// decodes a scan with whatever tables its selectors name, defined or not, a
// table never defined being uninitialised memory it indexes with. Each
// table is read as the decoder reads it: while the segment's declared length
// has bytes left, whatever that length says and wherever the file ends; each
// scan is checked for the tables it decodes with: a baseline scan its
// components' DC and AC tables, a progressive one the DC tables of a first
// DC scan or the AC tables of an AC scan. Null when sound, else the reason.
const char* jpeg_tables_unsound(const ImageBytes& jpeg, uint64_t start) {
    uint32_t defined = 0;  // bit class * 4 + id, as the DHT slot names it
    bool framed = false, progressive = false;
    const char* reason = nullptr;
    walk_jpeg_segments(jpeg, start, [&](uint32_t marker, uint64_t at) -> uint64_t {
        if (!framed && marker >= 0xC0 && marker <= 0xC2) {  // the frame the decoder takes: the first
            framed = true;
            progressive = marker == 0xC2;
        }
        if (marker == 0xDA) {
            const uint64_t components = jpeg.at(at + 4);
            const uint64_t spectral = at + 5 + 2 * components;
            const bool dcScan = jpeg.at(spectral) == 0;
            const bool dcFirst = dcScan && (jpeg.at(spectral + 2) >> 4) == 0;
            const bool usesDc = !progressive || dcFirst, usesAc = !progressive || !dcScan;
            for (uint64_t c = 0; c < components; ++c) {
                const uint32_t selectors = jpeg.at(at + 6 + 2 * c);
                const uint32_t dc = selectors >> 4, ac = selectors & 15;
                if (dc > 3 || ac > 3) return 0;  // the decoder stops at it
                if ((usesDc && !(defined & (1u << dc))) || (usesAc && !(defined & (1u << (4 + ac))))) {
                    reason = "JPEG scan of an undefined Huffman table";
                    return 0;
                }
            }
        }
        if (marker != 0xC4) return jpeg_segment_end(jpeg, at);
        int64_t left = int64_t(jpeg.be16(at + 2)) - 2;
        uint64_t table = at + 4;
        while (left > 0) {
            const uint32_t slot = jpeg.at(table);
            if ((slot >> 4) > 1 || (slot & 15) > 3) return 0;  // the decoder stops at it
            uint64_t codes = 0;
            for (uint64_t i = 1; i <= 16; ++i) codes += jpeg.at(table + i);
            if (codes > 256) {
                reason = "bad DHT header";
                return 0;
            }
            defined |= 1u << ((slot >> 4) * 4 + (slot & 15));
            left -= int64_t(17 + codes);
            table += 17 + codes;
        }
        if (left != 0) {  // tables that overrun their segment
            reason = "bad DHT header";
            return 0;
        }
        return table;
    });
    return reason;
}

static_assert(kMaxJpegScans == 500, "the refusal's words name the bound");
static_assert(kMaxJpegBlockScans == uint64_t(64) << 20, "the refusal's words name the bound");

// A progressive decoder walks the blocks of every component a scan names,
// once a scan, however little data the scan holds: the scans' count is
// bounded, and so is the sum over them of the blocks they walk, taken at the
// full resolution for every component (subsampled ones walk fewer).
const char* jpeg_scan_work_past_bound(const ImageBytes& jpeg, uint64_t start, uint64_t blocks) {
    uint64_t scans = 0, blockScans = 0;
    const char* refusal = nullptr;
    walk_jpeg_segments(jpeg, start, [&](uint32_t marker, uint64_t at) -> uint64_t {
        if (marker == 0xDA) {
            const uint64_t components = std::max<uint64_t>(1, jpeg.at(at + 4));
            blockScans += components * blocks;
            if (++scans > kMaxJpegScans) refusal = "JPEG of more than 500 scans";
            else if (blockScans > kMaxJpegBlockScans) refusal = "JPEG scans walk more than 64M blocks in all";
            if (refusal != nullptr) return 0;
        }
        return jpeg_segment_end(jpeg, at);
    });
    return refusal;
}

const char* check_jpeg(const ImageBytes& jpeg, uint64_t width, uint64_t height) {
    // Every 8 x 8 block of the full-resolution component takes a bit at least.
    const uint64_t blocks = (width + 7) / 8 * ((height + 7) / 8);
    if (blocks > jpeg.size * 8) return "JPEG data too short for its size";
    return jpeg_scan_work_past_bound(jpeg, jpeg_start(jpeg), blocks);
}

const char* check_bmp(const ImageBytes& bmp, uint64_t width, uint64_t height) {
    const uint64_t headerBytes = bmp.le32(14);
    const bool core = headerBytes == 12;
    const uint64_t bitsPerPixel = core ? bmp.le16(24) : bmp.le16(28);
    // Read signed, as the decoder reads it: it refuses run-length (1, 2) and
    // 4 and above, and reads every other value, negatives too, as raw rows.
    const int32_t compression = core ? 0 : int32_t(bmp.le32(30));
    if (bitsPerPixel == 0 || compression == 1 || compression == 2 || compression >= 4) return nullptr;
    const uint64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    // Some writers leave the last row's padding out.
    const uint64_t pixelBytes = (height - 1) * rowBytes + (width * bitsPerPixel + 7) / 8;
    if (!bmp.holds(14 + headerBytes, pixelBytes)) return "BMP data too short for its size";
    return nullptr;
}

const char* check_tga(const ImageBytes& tga, uint64_t width, uint64_t height) {
    const uint64_t idBytes = tga.at(0);
    const bool indexed = tga.at(1) == 1;
    const uint32_t type = tga.at(2);
    const uint64_t paletteBytes = indexed ? uint64_t(tga.le16(5)) * ((tga.at(7) + 7) / 8) : 0;
    const uint64_t pixelBytes = (tga.at(16) + 7) / 8;
    if (pixelBytes == 0) return nullptr;
    const uint64_t pixels = width * height;
    // A run-length packet is a byte and one pixel for up to 128 pixels.
    const uint64_t need = type >= 8 ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    if (!tga.holds(18 + idBytes + paletteBytes, need)) return "TGA data too short for its size";
    return nullptr;
}

const char* check_hdr(const ImageBytes& hdr, uint64_t width, uint64_t height) {
    // The header's lines end at an empty one; the size line follows it.
    const uint8_t* end = hdr.data + hdr.size;
    const uint8_t* blank = nullptr;
    for (const uint8_t* p = hdr.data; p + 1 < end; ++p) {
        if (p[0] == '\n' && p[1] == '\n') {
            blank = p + 2;
            break;
        }
    }
    const void* sizeLineEnd = blank != nullptr ? std::memchr(blank, '\n', size_t(end - blank)) : nullptr;
    if (sizeLineEnd == nullptr) return nullptr;  // the decoder names what is wrong
    const uint64_t start = uint64_t(static_cast<const uint8_t*>(sizeLineEnd) + 1 - hdr.data);
    // Flat RGBE texels, or per scanline a 4-byte mark and, per component, a
    // run of up to 127 values in two bytes.
    uint64_t need = width * height * 4;
    if (width >= 8 && width < 32768) need = std::min(need, height * (4 + 8 * ((width + 126) / 127)));
    if (!hdr.holds(start, need)) return "HDR data too short for its size";
    return nullptr;
}

// The header as the decoder reads it: "P5" or "P6", then width, height and
// maximum value, each after white space and comments, and one byte after the
// maximum value.
const char* check_pnm(const ImageBytes& pnm, uint64_t width, uint64_t height) {
    uint64_t at = 2;
    const uint64_t channels = pnm.at(1) == '6' ? 3 : 1;
    auto is_space = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    auto skip_space = [&] {
        for (;;) {
            while (at < pnm.size && is_space(pnm.data[at])) ++at;
            if (at >= pnm.size || pnm.data[at] != '#') return;
            while (at < pnm.size && pnm.data[at] != '\n' && pnm.data[at] != '\r') ++at;
        }
    };
    uint64_t maximum = 0;
    for (int field = 0; field < 3; ++field) {
        skip_space();
        maximum = 0;
        while (at < pnm.size && pnm.data[at] >= '0' && pnm.data[at] <= '9' && maximum <= 65535)
            maximum = maximum * 10 + (pnm.data[at++] - '0');
    }
    const uint64_t need = width * height * channels * (maximum > 255 ? 2 : 1);
    if (!pnm.holds(at + 1, need)) return "PNM data too short for its size";
    return nullptr;
}

const char* check_psd(const ImageBytes& psd, uint64_t width, uint64_t height) {
    const uint64_t channels = psd.be16(12);
    const uint64_t depth = psd.be16(22);
    uint64_t at = 26;
    // Colour mode data, image resources, then layers and masks.
    for (int section = 0; section < 3; ++section) {
        const uint64_t length = psd.be32(at);
        if (!psd.holds(at, length + 4)) return "PSD section past end of file";
        at += length + 4;
    }
    const uint32_t compression = psd.be16(at);
    at += 2;
    const uint64_t pixels = width * height;
    uint64_t need = 0;
    if (compression == 0) {
        need = channels * pixels * (depth / 8);
    } else if (compression == 1) {
        // Two bytes of row length per row and channel, then per channel read a
        // run of up to 128 bytes in two bytes.
        need = height * channels * 2 + std::min<uint64_t>(channels, 4) * 2 * ((pixels + 127) / 128);
    }
    if (!psd.holds(at, need)) return "PSD data too short for its size";
    return nullptr;
}

// stb_image reads a PNM header's numbers into an int digit by digit, past
// its range for a long enough one; any that long is far past a size it takes.
bool pnm_numbers_fit(const ImageBytes& pnm) {
    uint64_t digits = 0;
    for (uint64_t i = 2; i < pnm.size && i < 4096; ++i) {
        const bool digit = pnm.data[i] >= '0' && pnm.data[i] <= '9';
        digits = digit ? digits + 1 : 0;
        if (digits > 9) return false;
    }
    return true;
}

}  // namespace

const char* refuse_before_probing(const uint8_t* data, uint64_t size) {
    if (data == nullptr || size < 2) return nullptr;
    const ImageBytes bytes{data, size};
    if (const uint64_t start = jpeg_start(bytes); start != 0)
        if (const char* reason = jpeg_tables_unsound(bytes, start)) return reason;
    if (data[0] == 'P' && (data[1] == '5' || data[1] == '6') && !pnm_numbers_fit(bytes)) return "PNM header number too long";
    return nullptr;
}

const char* refuse_unfillable_image(const StbImageHeader& header, const uint8_t* data, uint64_t size) {
    if (data == nullptr || header.width == 0 || header.height == 0) return nullptr;
    const ImageBytes bytes{data, size};
    const uint64_t w = header.width, h = header.height;
    switch (header.decoder) {
        case EStbDecoder::Png: return check_png(bytes, w, h);
        case EStbDecoder::Jpeg: return check_jpeg(bytes, w, h);
        case EStbDecoder::Bmp: return check_bmp(bytes, w, h);
        case EStbDecoder::Tga: return check_tga(bytes, w, h);
        case EStbDecoder::Hdr: return check_hdr(bytes, w, h);
        case EStbDecoder::Pnm: return check_pnm(bytes, w, h);
        case EStbDecoder::Psd: return check_psd(bytes, w, h);
        case EStbDecoder::Gif: return check_gif(bytes, w, h);
        case EStbDecoder::Pic: return check_pic(bytes, w, h);
        case EStbDecoder::None: return nullptr;
    }
    return nullptr;
}

uint64_t image_request_limit(const StbImageHeader& header, uint64_t size) {
    const uint64_t image = 16 * (uint64_t(header.width) + 64) * (uint64_t(header.height) + 64);
    return std::max(image, 2 * size) + (uint64_t(1) << 20);
}

}  // namespace vorn
