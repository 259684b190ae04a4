#include "assets/gif_pic_bounds.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vorn {

namespace {

// A code of n bits names a string of at most 2^n pixels, and codes are at
// most 12 bits long: no byte of data stands for more than 4096 / 1.5 pixels.
constexpr uint64_t kGifPixelsPerByte = 2731;
// Pixels the decoder may walk past the first image's own: an encoder may end
// on a code that runs over the image, never on thousands of them.
constexpr uint64_t kGifSlackPixels = 65536;
// The decoder's dictionary, which it refuses to grow past.
constexpr int32_t kGifCodes = 8192;
constexpr uint32_t kMaxPicPackets = 10;

// The colour table a flags byte announces: 2 << (flags & 7) entries of 3 bytes.
uint64_t colour_table_bytes(uint32_t flags) { return (flags & 0x80) != 0 ? uint64_t(6) << (flags & 7) : 0; }

// Where the first image's descriptor starts, past the blocks the decoder
// reads before it; 0 when the decoder stops before any image.
uint64_t first_image(const ImageBytes& gif) {
    uint64_t at = 13 + colour_table_bytes(gif.at(10));
    while (at < gif.size) {
        const uint32_t tag = gif.at(at++);
        if (tag == 0x2C) return at;
        if (tag != 0x21) return 0;  // the end of the stream, or a block the decoder refuses
        if (gif.at(at++) == 0xF9) {
            const uint32_t length = gif.at(at++);
            at += length;
            // A control block of another length is skipped, and the next tag
            // read right behind it.
            if (length != 4) continue;
        }
        for (uint32_t length = gif.at(at++); length != 0; length = gif.at(at++)) at += length;
    }
    return 0;
}

// The decoder's LZW loop over the data at `at` without writing a pixel: how
// many pixels it walks, each code's whole string, counted until it stops or
// passes limit.
uint64_t lzw_walk(const ImageBytes& gif, uint64_t at, uint64_t limit) {
    const uint32_t codeBits = gif.at(at++);
    if (codeBits > 12) return 0;
    const int32_t clear = 1 << codeBits;
    // Every string is one pixel longer than the one it extends.
    std::array<uint16_t, kGifCodes> lengths{};
    std::fill(lengths.begin(), lengths.begin() + clear, uint16_t(1));
    int32_t codeSize = int32_t(codeBits) + 1, codeMask = (1 << codeSize) - 1;
    int32_t avail = clear + 2, oldCode = -1, bits = 0, validBits = 0;
    uint32_t blockLeft = 0;
    bool first = true;
    uint64_t walked = 0;
    while (walked <= limit) {
        if (validBits < codeSize) {
            if (blockLeft == 0) {
                blockLeft = gif.at(at++);
                if (blockLeft == 0) break;
            }
            --blockLeft;
            bits |= int32_t(gif.at(at++)) << validBits;
            validBits += 8;
            continue;
        }
        const int32_t code = bits & codeMask;
        bits >>= codeSize;
        validBits -= codeSize;
        if (code == clear) {
            codeSize = int32_t(codeBits) + 1;
            codeMask = (1 << codeSize) - 1;
            avail = clear + 2;
            oldCode = -1;
            first = false;
            continue;
        }
        if (code == clear + 1 || code > avail || first) break;
        if (oldCode >= 0) {
            if (avail >= kGifCodes) break;
            lengths[size_t(avail++)] = uint16_t(lengths[size_t(oldCode)] + 1);
        } else if (code == avail) {
            break;
        }
        walked += lengths[size_t(code)];
        if ((avail & codeMask) == 0 && avail <= 0x0FFF) {
            ++codeSize;
            codeMask = (1 << codeSize) - 1;
        }
        oldCode = code;
    }
    return walked;
}

// Where the decoder stops reading the image whose descriptor starts at
// `at`: past its colour table, its LZW code size and its data blocks up to
// the empty one, or the end of the file.
uint64_t image_end(const ImageBytes& gif, uint64_t at) {
    at += 9 + colour_table_bytes(gif.at(at + 8)) + 1;
    while (at < gif.size) {
        const uint32_t length = gif.at(at++);
        if (length == 0) break;
        at += length;
    }
    return std::min(at, gif.size);
}

}  // namespace

const char* check_gif(const ImageBytes& gif, uint64_t width, uint64_t height) {
    // The decoder reads the file up to the end of its first image; whatever
    // follows fills no pixel.
    uint64_t at = first_image(gif);
    const uint64_t read = at != 0 ? image_end(gif, at) : gif.size;
    if (width * height > kGifPixelsPerByte * read) return "GIF data too short for its size";
    if (at == 0) return nullptr;  // the decoder names what is wrong
    const uint64_t x = gif.le16(at), y = gif.le16(at + 2), w = gif.le16(at + 4), h = gif.le16(at + 6);
    const uint32_t flags = gif.at(at + 8);
    if (x + w > width || y + h > height || ((flags | gif.at(10)) & 0x80) == 0) return nullptr;
    at += 9 + colour_table_bytes(flags);
    const uint64_t limit = w * h + kGifSlackPixels;
    if (lzw_walk(gif, at, limit) > limit) return "GIF data past the end of its image";
    return nullptr;
}

const char* check_pic(const ImageBytes& pic, uint64_t width, uint64_t height) {
    // Packets of 4 bytes follow the 104-byte header, each saying how one group
    // of channels is stored row by row; then the rows.
    uint64_t at = 104, rowBytes = 0;
    for (uint32_t packet = 0;; ++packet) {
        if (packet == kMaxPicPackets) return nullptr;  // the decoder refuses a longer chain
        const uint32_t chained = pic.at(at), bits = pic.at(at + 1), type = pic.at(at + 2), channels = pic.at(at + 3);
        at += 4;
        if (at >= pic.size || bits != 8) return nullptr;
        const uint64_t values = uint64_t(std::popcount(channels & 0xF0u));
        // The fewest bytes a row of the packet can take: raw values; runs of
        // up to 255 pixels, a count and a value each; or, mixed, runs of up
        // to 128 pixels in a byte and a value, or of the row in three and a value.
        switch (type) {
            case 0: rowBytes += width * values; break;
            case 1: rowBytes += (width + 254) / 255 * (1 + values); break;
            case 2: rowBytes += std::min((width + 127) / 128 * (1 + values), 3 + values); break;
            default: return "bad format";
        }
        if (chained == 0) break;
    }
    if (rowBytes == 0 || !pic.holds(at, rowBytes * height)) return "PIC data too short for its size";
    return nullptr;
}

}  // namespace vorn
