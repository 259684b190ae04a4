/*
 * Builds in-memory image files for tests. PNG, JPEG, BMP, TGA and Radiance HDR files come from stb
 * writers, which stream into a Bytes vector through append_to. Other formats are assembled by
 * hand: PNG chunk files with chosen depth, colour type, interlacing and tRNS, 16-bit PNM, GIF
 * through the GifCodes LZW packer, a header-plus-texels layout in encode_pic, and DDS headers.
 * OpenEXR files come from tinyexr, or are header-only files that claim large sizes without
 * carrying the pixels. GifCodes keeps its bit count, code width and next-entry counter between
 * calls, so clear must come before the first code and data is read last.
 */
#include "tests/assets/image_fixtures.h"

#include <stb_image_write.h>
#include <tinyexr.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/half.h"

#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>

namespace vorn::test {

namespace {

// Matches stb's write callback; context is the Bytes being filled, and each call appends its size
// bytes after the earlier ones, so chunks of output join in order.
void append_to(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Most significant byte first, so 13 becomes 00 00 00 0D, the order PNG lengths and dimensions
// use.
void put_u32_be(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The length counts only the data, not the type or CRC; start marks where the type begins so the
// CRC covers type and data but not the length field.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_u32_be(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32_be(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Overwrites four bytes in host byte order at offset; out must already hold offset + 4 bytes,
// since nothing grows it.
void put_u32(Bytes& out, size_t offset, uint32_t v) { std::memcpy(out.data() + offset, &v, 4); }

// The bytes as one zlib stream, as PNG's IDAT data holds them.
Bytes deflated(const Bytes& raw) {
    // compressBound gives the worst-case size so compress has room, and the resize then trims to
    // the size compress reports.
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    return packed;
}

}  // namespace

// Each channel is a different linear function of x and y, wrapped to a byte, so neighbouring
// texels and channels differ; at x = 2, y = 1 the texel is 85, 60, 113, 252.
Bytes gradient_rgba8(uint32_t width, uint32_t height) {
    Bytes texels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* t = &texels[(size_t(y) * width + x) * 4];
            t[0] = uint8_t(x * 37 + y * 11);
            t[1] = uint8_t(y * 53 + 7);
            t[2] = uint8_t(x * 5 + y * 3 + 100);
            t[3] = uint8_t(255 - x - y);
        }
    }
    return texels;
}

Bytes encode_png(uint32_t width, uint32_t height, uint32_t channels, const uint8_t* pixels) {
    Bytes out;
    // Stride 0 lets stb derive the row length as width times channels.
    stbi_write_png_to_func(append_to, &out, int(width), int(height), int(channels), pixels, 0);
    return out;
}

Bytes encode_png16(uint32_t width, uint32_t height, const uint16_t* rgba, bool interlaced) {
    // Adam7 pass origins and steps; for a 3x3 image, passes 1 and 2 are empty and the rest visit
    // 1, 1, 2, 2 and 3 pixels, nine in all.
    static constexpr uint32_t kXOrigin[7] = {0, 4, 0, 2, 0, 1, 0}, kYOrigin[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr uint32_t kXStep[7] = {8, 8, 4, 4, 2, 2, 1}, kYStep[7] = {8, 8, 8, 4, 4, 2, 2};
    Bytes raw;
    for (uint32_t p = 0; p < (interlaced ? 7u : 1u); ++p) {
        const uint32_t x0 = interlaced ? kXOrigin[p] : 0, y0 = interlaced ? kYOrigin[p] : 0;
        const uint32_t dx = interlaced ? kXStep[p] : 1, dy = interlaced ? kYStep[p] : 1;
        // A pass with no pixels has no scanlines, so it gets no filter bytes either.
        if (x0 >= width || y0 >= height) continue;
        for (uint32_t y = y0; y < height; y += dy) {
            raw.push_back(0);  // filter: none
            for (uint32_t x = x0; x < width; x += dx) {
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint16_t v = rgba[(size_t(y) * width + x) * 4 + c];
                    // Samples go high byte first, each texel as R, G, B, A.
                    raw.push_back(uint8_t(v >> 8));
                    raw.push_back(uint8_t(v));
                }
            }
        }
    }
    const Bytes packed = deflated(raw);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_u32_be(header, width);
    put_u32_be(header, height);
    // The two zeros are the compression and filter methods; the last byte selects Adam7 when
    // interlaced.
    header.insert(header.end(), {16, 6, 0, 0, uint8_t(interlaced ? 1 : 0)});  // 16 bits, RGBA
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

// P6 for three channels, P5 otherwise. The header carries a comment line a reader must skip, and
// every sample is written as two bytes, high byte first, whatever maximum says.
Bytes encode_pnm16(uint32_t width, uint32_t height, uint32_t channels, uint32_t maximum, const uint16_t* samples) {
    const std::string head = std::string(channels == 3 ? "P6" : "P5") + "\n# sixteen bits\n" + std::to_string(width) +
                             " " + std::to_string(height) + "\n" + std::to_string(maximum) + "\n";
    Bytes out(head.begin(), head.end());
    for (size_t i = 0; i < size_t(width) * height * channels; ++i) {
        out.push_back(uint8_t(samples[i] >> 8));
        out.push_back(uint8_t(samples[i]));
    }
    return out;
}

Bytes encode_png_layout(uint32_t width, uint32_t height, uint32_t colourType, uint32_t depth, bool interlaced,
                        bool transparency) {
    // Colour type 2 gives 3 channels, 4 gives 2, 6 gives 4, and any other type (grey or palette)
    // gives 1.
    const uint32_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    static constexpr uint32_t kXOrigin[7] = {0, 4, 0, 2, 0, 1, 0}, kYOrigin[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr uint32_t kXStep[7] = {8, 8, 4, 4, 2, 2, 1}, kYStep[7] = {8, 8, 8, 4, 4, 2, 2};
    uint32_t random = 12345;
    Bytes raw;
    for (uint32_t p = 0; p < (interlaced ? 7u : 1u); ++p) {
        // Pass width is the ceiling of (width - origin) / step; for width 10, pass 1 gives (10 - 4
        // + 7) / 8 = 1 and pass 5 gives (10 - 1 + 1) / 2 = 5.
        const uint32_t px = interlaced ? (width > kXOrigin[p] ? (width - kXOrigin[p] + kXStep[p] - 1) / kXStep[p] : 0) : width;
        const uint32_t py = interlaced ? (height > kYOrigin[p] ? (height - kYOrigin[p] + kYStep[p] - 1) / kYStep[p] : 0) : height;
        if (px == 0 || py == 0) continue;
        // Rows round up to whole bytes; one-bit grey at width 10 needs (10 + 7) / 8 = 2 bytes, and
        // the unused low bits get random values too.
        const uint32_t rowBytes = (channels * px * depth + 7) / 8;
        for (uint32_t y = 0; y < py; ++y) {
            raw.push_back(0);  // filter: none
            for (uint32_t i = 0; i < rowBytes; ++i) {
                // A fixed seed and linear congruential step make the pixel bytes the same on every
                // run.
                random = random * 1103515245u + 12345u;
                // Palette indices stay within the palette's 16 entries.
                const uint8_t byte = uint8_t(random >> 16);
                // Only 8-bit palette data needs masking, since an index of depth 4 or less is
                // already at most 15.
                raw.push_back(colourType == 3 && depth == 8 ? uint8_t(byte & 15) : byte);
            }
        }
    }
    const Bytes packed = deflated(raw);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_u32_be(header, width);
    put_u32_be(header, height);
    header.insert(header.end(), {uint8_t(depth), uint8_t(colourType), 0, 0, uint8_t(interlaced ? 1 : 0)});
    put_chunk(out, "IHDR", header);
    if (colourType == 3) {
        Bytes palette;
        // Sixteen entries of three bytes, 48 bytes in all.
        for (uint32_t i = 0; i < 16; ++i) palette.insert(palette.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7)});
        put_chunk(out, "PLTE", palette);
    }
    // For a palette the chunk holds one alpha per entry (0, 17, ..., 255); otherwise it holds one
    // 16-bit value of 1 per channel, three for colour type 2 and one for the rest.
    if (transparency) {
        Bytes trns;
        if (colourType == 3) {
            for (uint32_t i = 0; i < 16; ++i) trns.push_back(uint8_t(i * 17));
        } else {
            for (uint32_t i = 0; i < (colourType == 2 ? 3u : 1u); ++i) trns.insert(trns.end(), {0, 1});
        }
        put_chunk(out, "tRNS", trns);
    }
    // Compressed data in chunks of 8 KiB, as encoders write it.
    for (size_t at = 0; at < packed.size(); at += 8192)
        put_chunk(out, "IDAT", Bytes(packed.begin() + long(at), packed.begin() + long(std::min(packed.size(), at + 8192))));
    put_chunk(out, "IEND", {});
    return out;
}

// Quality 90 is the default for the plain JPEG fixture.
Bytes encode_jpg(uint32_t width, uint32_t height, const uint8_t* rgba) { return encode_jpg_quality(width, height, rgba, 90); }

Bytes encode_jpg_quality(uint32_t width, uint32_t height, const uint8_t* rgba, int quality) {
    Bytes out;
    // Input is always four channels per texel.
    stbi_write_jpg_to_func(append_to, &out, int(width), int(height), 4, rgba, quality);
    return out;
}

Bytes encode_bmp(uint32_t width, uint32_t height, const uint8_t* rgba) {
    Bytes out;
    stbi_write_bmp_to_func(append_to, &out, int(width), int(height), 4, rgba);
    return out;
}

Bytes encode_tga(uint32_t width, uint32_t height, const uint8_t* rgba) {
    Bytes out;
    stbi_write_tga_to_func(append_to, &out, int(width), int(height), 4, rgba);
    return out;
}

// Input is three floats per texel.
Bytes encode_hdr(uint32_t width, uint32_t height, const float* rgb) {
    Bytes out;
    stbi_write_hdr_to_func(append_to, &out, int(width), int(height), 3, rgb);
    return out;
}

// The clear and end codes take 2^n and 2^n + 1, so with 8 bits the clear code is 256, the end code
// 257, the first new entry 258, and codes start 9 bits wide.
GifCodes::GifCodes(uint32_t minCodeBits)
    : mMinCodeBits(minCodeBits), mCodeSize(minCodeBits + 1), mAvail((1u << minCodeBits) + 2) {}

// Bits are packed least significant first and run across byte edges; a new zero byte is added
// whenever the running bit count reaches a multiple of 8, so a first 9-bit code fills byte 0 and
// bit 0 of byte 1.
void GifCodes::put(uint32_t value) {
    for (uint32_t bit = 0; bit < mCodeSize; ++bit, ++mBitCount) {
        if (mBitCount % 8 == 0) mBytes.push_back(0);
        mBytes.back() |= uint8_t(((value >> bit) & 1u) << (mBitCount % 8));
    }
}

// The clear code goes out at the current width before the width is reset.
void GifCodes::clear() {
    put(1u << mMinCodeBits);
    mCodeSize = mMinCodeBits + 1;
    mAvail = (1u << mMinCodeBits) + 2;
    mFirst = true;
}

// The first code after a clear defines no table entry, so only later codes advance mAvail. Width
// grows when mAvail reaches 2^width, as at 512 with 9 bits, and the 0x0FFF cap stops growth at 12
// bits: at 4096 the test fails.
void GifCodes::code(uint32_t value) {
    put(value);
    if (!mFirst) ++mAvail;
    mFirst = false;
    if ((mAvail & ((1u << mCodeSize) - 1)) == 0 && mAvail <= 0x0FFF) ++mCodeSize;
}

// Works on a copy so the end code can be added without changing this object. Output is the minimum
// code size, then sub-blocks of at most 255 bytes each prefixed by its length, then a zero; 600
// bytes become blocks of 255, 255 and 90.
Bytes GifCodes::data() const {
    GifCodes ended = *this;
    ended.put((1u << mMinCodeBits) + 1);
    Bytes out = {uint8_t(mMinCodeBits)};
    for (size_t at = 0; at < ended.mBytes.size(); at += 255) {
        const size_t length = std::min<size_t>(255, ended.mBytes.size() - at);
        out.push_back(uint8_t(length));
        out.insert(out.end(), ended.mBytes.begin() + long(at), ended.mBytes.begin() + long(at + length));
    }
    out.push_back(0);
    return out;
}

// A zero screen size falls back to the image size. The palette is padded or cut to 768 bytes to
// fill the global table, followed by the image descriptor, the LZW data and the trailer byte.
Bytes gif_with_data(const GifSpec& spec, const Bytes& lzw) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    auto le16 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    le16(spec.screenWidth != 0 ? spec.screenWidth : spec.width);
    le16(spec.screenHeight != 0 ? spec.screenHeight : spec.height);
    // The background index, then a zero aspect byte.
    out.insert(out.end(), {0xF7, spec.background, 0});  // a global table of 256 entries
    Bytes palette = spec.palette;
    palette.resize(768, 0);
    out.insert(out.end(), palette.begin(), palette.end());
    out.push_back(0x2C);
    for (uint32_t v : {spec.x, spec.y, spec.width, spec.height}) le16(v);
    out.push_back(0);  // no local table, not interlaced
    out.insert(out.end(), lzw.begin(), lzw.end());
    out.push_back(0x3B);
    return out;
}

Bytes encode_gif(const GifSpec& spec) {
    GifCodes codes(8);
    for (size_t i = 0; i < spec.indices.size(); ++i) {
        // Each index is sent as a literal. With a clear every 250 codes, mAvail reaches at most
        // 258 + 249 = 507, below 512, so every code stays 9 bits wide.
        if (i % 250 == 0) codes.clear();
        codes.code(spec.indices[i]);
    }
    return gif_with_data(spec, codes.data());
}

// Each round clears, sends 0, then sends codes equal to next_entry until it reaches 4096, then
// 4095 until it reaches 8192. Rounds repeat until bits() reaches bytes * 8; with 2-bit codes the
// first entry is 6.
Bytes gif_walking_codes(uint64_t bytes) {
    GifCodes codes(2);
    while (codes.bits() < bytes * 8) {
        codes.clear();
        codes.code(0);
        while (codes.next_entry() < 4096) codes.code(codes.next_entry());
        while (codes.next_entry() < 8192) codes.code(4095);
    }
    return codes.data();
}

// A fixed lead-in padded to 88 bytes, 'PICT' with big-endian 16-bit width and height, padding to
// 104, one packet descriptor, then texels row by row. For type 2, a count byte of run length minus
// one precedes each run of up to 128 texels in a row, so width 300 gives 127, 127 and 43.
Bytes encode_pic(uint32_t width, uint32_t height, const uint8_t* rgba, uint8_t type) {
    Bytes out = {0x53, 0x80, 0xF6, 0x34};
    out.resize(88, 0);  // version and comment
    out.insert(out.end(), {'P', 'I', 'C', 'T', uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height)});
    out.resize(104, 0);  // ratio, fields, padding
    out.insert(out.end(), {0, 8, type, 0xF0});  // one packet: 8 bits, R, G, B and A
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (type == 2 && x % 128 == 0) out.push_back(uint8_t(std::min(width - x, 128u) - 1));  // a raw run
            const uint8_t* texel = rgba + (size_t(y) * width + x) * 4;
            out.insert(out.end(), texel, texel + 4);
        }
    }
    return out;
}

// Channel c gives 0.25(c + 1) plus 0.125 times texel mod 8; channel 1, texel 10 gives 0.5 + 0.25 =
// 0.75. These are multiples of 1/8.
float exr_value(uint32_t channel, uint32_t texel) { return 0.25f * float(channel + 1) + 0.125f * float(texel % 8); }

namespace {

// One channel plane of the fixture values in the given pixel type.
std::vector<uint8_t> exr_plane(int pixelType, uint32_t channel, uint32_t firstTexel, uint32_t width, uint32_t height,
                               uint32_t stride, uint32_t imageWidth, uint32_t x0, uint32_t y0) {
    // Half samples take two bytes; float and uint samples take four.
    const size_t bytes = pixelType == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
    // Rows are stride samples apart, so a tile plane can be wider than the tile; samples past
    // width stay zero.
    std::vector<uint8_t> plane(size_t(stride) * height * bytes);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The index uses the texel's position in the whole image plus firstTexel, so a tile
            // sample equals the same texel in scanline layout.
            const uint32_t texel = (y0 + y) * imageWidth + x0 + x + firstTexel;
            const float value = exr_value(channel, texel);
            uint8_t* target = &plane[(size_t(y) * stride + x) * bytes];
            if (pixelType == TINYEXR_PIXELTYPE_HALF) {
                const uint16_t h = float_to_half(value);  // the fixture values are exact halves
                std::memcpy(target, &h, 2);
            } else if (pixelType == TINYEXR_PIXELTYPE_FLOAT) {
                std::memcpy(target, &value, 4);
            } else {
                // Uint channels store value times 8, so 0.75 becomes 6.
                const uint32_t u = uint32_t(value * 8.0f);
                std::memcpy(target, &u, 4);
            }
        }
    }
    return plane;
}

// The arrays come from calloc and malloc and are released by release_header with free. The zeroed
// channel info leaves its other fields at zero, and the requested types equal the stored ones.
void fill_header(EXRHeader& header, const std::vector<ExrChannel>& channels, int compression) {
    InitEXRHeader(&header);
    header.num_channels = int(channels.size());
    header.channels = static_cast<EXRChannelInfo*>(std::calloc(channels.size(), sizeof(EXRChannelInfo)));
    header.pixel_types = static_cast<int*>(std::malloc(sizeof(int) * channels.size()));
    header.requested_pixel_types = static_cast<int*>(std::malloc(sizeof(int) * channels.size()));
    for (size_t i = 0; i < channels.size(); ++i) {
        std::strncpy(header.channels[i].name, channels[i].name.c_str(), 255);
        header.pixel_types[i] = channels[i].pixelType;
        header.requested_pixel_types[i] = channels[i].pixelType;
    }
    header.compression_type = compression;
}

void release_header(EXRHeader& header) {
    std::free(header.channels);
    std::free(header.pixel_types);
    std::free(header.requested_pixel_types);
}

}  // namespace

Bytes encode_exr(uint32_t width, uint32_t height, const std::vector<ExrChannel>& channels, bool tiled,
                 uint32_t tileSize, int compression) {
    EXRHeader header;
    fill_header(header, channels, compression);
    EXRImage image;
    InitEXRImage(&image);
    image.num_channels = int(channels.size());
    image.width = int(width);
    image.height = int(height);
    // Window bounds are inclusive, so a 4x2 image spans 0..3 and 0..1.
    header.data_window = {0, 0, int(width) - 1, int(height) - 1};
    header.display_window = header.data_window;

    std::vector<std::vector<uint8_t>> planes;
    std::vector<std::vector<unsigned char*>> planePointers;
    std::vector<EXRTile> tiles;
    // Scanline layout: one full plane per channel, its pointers collected in one inner vector that
    // image.images points at.
    if (!tiled) {
        planePointers.emplace_back();
        for (size_t c = 0; c < channels.size(); ++c) {
            planes.push_back(exr_plane(channels[c].pixelType, uint32_t(c), 0, width, height, width, width, 0, 0));
            planePointers.back().push_back(planes.back().data());
        }
        image.images = planePointers.back().data();
    } else {
        header.tiled = 1;
        header.tile_size_x = int(tileSize);
        header.tile_size_y = int(tileSize);
        header.tile_level_mode = TINYEXR_TILE_ONE_LEVEL;
        header.tile_rounding_mode = TINYEXR_TILE_ROUND_DOWN;
        const uint32_t tilesX = (width + tileSize - 1) / tileSize, tilesY = (height + tileSize - 1) / tileSize;
        // Reserving up front keeps the outer vectors from reallocating while tiles hold pointers
        // into their elements.
        planePointers.reserve(size_t(tilesX) * tilesY);
        planes.reserve(size_t(tilesX) * tilesY * channels.size());
        for (uint32_t ty = 0; ty < tilesY; ++ty) {
            for (uint32_t tx = 0; tx < tilesX; ++tx) {
                EXRTile tile = {};
                // Offsets are tile indices, not pixel positions.
                tile.offset_x = int(tx);
                tile.offset_y = int(ty);
                // Edge tiles are cut short; width 10 with tiles of 4 gives three tiles across, the
                // last 2 wide.
                tile.width = int(std::min(tileSize, width - tx * tileSize));
                tile.height = int(std::min(tileSize, height - ty * tileSize));
                planePointers.emplace_back();
                for (size_t c = 0; c < channels.size(); ++c) {
                    planes.push_back(exr_plane(channels[c].pixelType, uint32_t(c), 0, uint32_t(tile.width),
                                               uint32_t(tile.height), tileSize, width, tx * tileSize,
                                               ty * tileSize));
                    // Every tile plane is padded to tileSize squared four-byte samples, whatever
                    // the pixel type.
                    planes.back().resize(size_t(tileSize) * tileSize * 4);
                    planePointers.back().push_back(planes.back().data());
                }
                tile.images = planePointers.back().data();
                tiles.push_back(tile);
            }
        }
        image.tiles = tiles.data();
        image.num_tiles = int(tiles.size());
    }
    unsigned char* memory = nullptr;
    const char* error = nullptr;
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &error);
    // The error text is freed and not reported.
    if (error != nullptr) FreeEXRErrorMessage(error);
    Bytes out(memory, memory + size);
    std::free(memory);
    release_header(header);
    return out;
}

// Only the header text, with no pixel data after it, so the file claims width by height texels it
// does not hold.
Bytes hdr_claiming(uint32_t width, uint32_t height) {
    const std::string text =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    return Bytes(text.begin(), text.end());
}

// The file holds the version bytes, attributes, an offset table and minimal chunks, each with one
// data byte. It claims a size, channel count and tiling without holding the pixels.
Bytes exr_claiming(uint32_t width, uint32_t height, uint32_t extraChannels, uint32_t tile, int pixelType, int compression,
                   uint8_t levelMode) {
    Bytes out = {0x76, 0x2F, 0x31, 0x01, 2, uint8_t(tile != 0 ? 2 : 0), 0, 0};
    auto put = [](Bytes& to, const void* value, size_t n) {
        const uint8_t* bytes = static_cast<const uint8_t*>(value);
        to.insert(to.end(), bytes, bytes + n);
    };
    // Each attribute is its name and type as NUL-terminated strings, a four-byte size in host
    // order, then the value.
    auto attribute = [&](const char* name, const char* type, const Bytes& value) {
        put(out, name, std::strlen(name) + 1);
        put(out, type, std::strlen(type) + 1);
        const uint32_t size = uint32_t(value.size());
        put(out, &size, 4);
        put(out, value.data(), value.size());
    };
    std::vector<std::string> names = {"B", "G", "R"};
    // Numbering from 1000 keeps names the same length, so text order matches numeric order.
    for (uint32_t i = 0; i < extraChannels; ++i) names.push_back("X" + std::to_string(1000 + i));  // sorted after R
    Bytes channels;
    for (const std::string& name : names) {
        const uint32_t fields[] = {uint32_t(pixelType), 0, 1, 1};  // type, linear + reserved, x and y sampling
        put(channels, name.c_str(), name.size() + 1);
        put(channels, fields, sizeof(fields));
    }
    // A final zero byte ends the channel list.
    channels.push_back(0);
    const int32_t window[] = {0, 0, int32_t(width - 1), int32_t(height - 1)};
    Bytes box;
    put(box, window, sizeof(window));
    const float one = 1.0f;
    Bytes oneBytes;
    put(oneBytes, &one, 4);
    attribute("channels", "chlist", channels);
    attribute("compression", "compression", {uint8_t(compression)});
    attribute("dataWindow", "box2i", box);
    attribute("displayWindow", "box2i", box);
    attribute("lineOrder", "lineOrder", {0});
    attribute("pixelAspectRatio", "float", oneBytes);
    attribute("screenWindowCenter", "v2f", Bytes(8, 0));
    attribute("screenWindowWidth", "float", oneBytes);
    if (tile != 0) {
        Bytes description(9, 0);  // rounded down
        std::memcpy(description.data(), &tile, 4);
        std::memcpy(description.data() + 4, &tile, 4);
        description[8] = levelMode;
        attribute("tiles", "tiledesc", description);
    }
    out.push_back(0);
    // Scanline chunks hold 16 lines under ZIP, 32 under PIZ, else one.
    const uint32_t lines = compression == 3 ? 16 : compression == 4 ? 32 : 1;
    // Counts halvings down to 1, plus one: 10 gives 10, 5, 2, 1, four levels.
    auto levels = [](uint32_t size) {
        uint32_t count = 1;
        while (size > 1) size >>= 1, ++count;
        return count;
    };
    // Scanline: one chunk, line 0, that every table entry points at. Tiled:
    // a chunk per entry naming the entry's own tile, in the table's order
    // (levels, then rows, then tiles).
    std::vector<std::vector<int32_t>> chunkHeaders;
    auto level = [&](uint32_t lx, uint32_t ly) {
        // Level sizes halve per step, rounded down with a floor of 1, and tile counts round up;
        // width 10 at level 1 is 5, two tiles of 4.
        const uint32_t across = (std::max(width >> lx, 1u) + tile - 1) / tile;
        const uint32_t down = (std::max(height >> ly, 1u) + tile - 1) / tile;
        for (uint32_t y = 0; y < down; ++y)
            for (uint32_t x = 0; x < across; ++x) chunkHeaders.push_back({int32_t(x), int32_t(y), int32_t(lx), int32_t(ly), 1});
    };
    // Scanline chunk count is the ceiling of height / lines; height 100 under ZIP gives 7.
    uint64_t chunks = (height + lines - 1) / lines;
    if (tile != 0) {
        // Mode 2 walks every x-level for every y-level; mode 1 walks matching levels down from the
        // larger side; any other mode has a single level.
        if (levelMode == 2) {
            for (uint32_t ly = 0; ly < levels(height); ++ly)
                for (uint32_t lx = 0; lx < levels(width); ++lx) level(lx, ly);
        } else {
            for (uint32_t l = 0; l < (levelMode == 1 ? levels(std::max(width, height)) : 1u); ++l) level(l, l);
        }
        chunks = chunkHeaders.size();
    } else {
        chunkHeaders.push_back({0, 1});
    }
    // Each chunk: its header and one byte of data.
    uint64_t chunk = out.size() + chunks * 8;
    for (uint64_t i = 0; i < chunks; ++i) {
        put(out, &chunk, 8);
        if (tile != 0) chunk += chunkHeaders[i].size() * 4 + 1;
    }
    for (const std::vector<int32_t>& header : chunkHeaders) {
        put(out, header.data(), header.size() * 4);
        out.push_back(0);
    }
    return out;
}

// ORs flag into the four bytes at offset 4 in host order; file must hold at least 8 bytes.
Bytes with_exr_version_flag(Bytes file, uint32_t flag) {
    uint32_t version;
    std::memcpy(&version, file.data() + 4, 4);
    version |= flag;
    std::memcpy(file.data() + 4, &version, 4);
    return file;
}

// The first character lands in the lowest byte, so stored little-endian the four characters appear
// in their written order.
uint32_t four_cc(const char* code) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

Bytes make_dds(const DdsSpec& spec) {
    // The header takes 128 bytes, or 148 with the extra DX10 block; fields not set here stay zero.
    const size_t headerEnd = spec.dx10 ? 148 : 128;
    Bytes out(headerEnd + spec.payloadBytes, 0);
    put_u32(out, 0, four_cc("DDS "));
    put_u32(out, 4, 124);
    put_u32(out, 8, spec.flags);
    put_u32(out, 12, spec.height);
    put_u32(out, 16, spec.width);
    put_u32(out, 24, spec.depth);
    put_u32(out, 28, spec.mips);
    put_u32(out, 76, 32);
    // With dx10 set, the pixel flags and four-character code are replaced by a fixed flag and
    // "DX10", ignoring spec.pixelFlags and spec.fourCC.
    put_u32(out, 80, spec.dx10 ? 0x4 : spec.pixelFlags);
    put_u32(out, 84, spec.dx10 ? four_cc("DX10") : spec.fourCC);
    put_u32(out, 88, spec.bitCount);
    for (int i = 0; i < 4; ++i) put_u32(out, size_t(92 + 4 * i), spec.masks[i]);
    put_u32(out, 108, 0x1000);
    put_u32(out, 112, spec.caps2);
    if (spec.dx10) {
        put_u32(out, 128, spec.dxgiFormat);
        put_u32(out, 132, spec.dimension);
        put_u32(out, 136, spec.miscFlags);
        put_u32(out, 140, spec.arraySize);
    }
    // The payload follows the pattern i * 7 + 1 wrapped to a byte: 1, 8, 15, ...
    for (uint64_t i = 0; i < spec.payloadBytes; ++i) out[headerEnd + i] = uint8_t(i * 7 + 1);
    return out;
}

// Takes 16 RGBA texels, 64 bytes, and returns an 8-byte block, or a 16-byte block with alpha when
// bc3 is set.
Bytes compress_block(const uint8_t* rgba16texels, bool bc3) {
    Bytes block(bc3 ? 16 : 8);
    stb_compress_dxt_block(block.data(), rgba16texels, bc3 ? 1 : 0, STB_DXT_HIGHQUAL);
    return block;
}

}  // namespace vorn::test
