#pragma once
// Image files made in memory for the texture tests: PNG (8- and 16-bit), the
// other stb formats, Radiance HDR, EXR through TinyEXR, and DDS files whose
// headers are written field by field.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

using Bytes = std::vector<uint8_t>;

// RGBA8 texels, a different colour at every position.
Bytes gradient_rgba8(uint32_t width, uint32_t height);

Bytes encode_png(uint32_t width, uint32_t height, uint32_t channels, const uint8_t* pixels);
// A 16-bit-per-channel RGBA PNG (big-endian samples, as PNG stores them),
// Adam7-interlaced on request.
Bytes encode_png16(uint32_t width, uint32_t height, const uint16_t* rgba, bool interlaced = false);
// A binary PNM of 16-bit samples: P5 for one channel, P6 for three, with the
// given maximum value, the samples big-endian as the format stores them.
Bytes encode_pnm16(uint32_t width, uint32_t height, uint32_t channels, uint32_t maximum, const uint16_t* samples);
// A PNG of the given colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha,
// 6 RGBA) and bit depth, Adam7-interlaced or not, with a tRNS chunk when
// asked; its samples are pseudo-random, so its rows hardly compress.
Bytes encode_png_layout(uint32_t width, uint32_t height, uint32_t colourType, uint32_t depth, bool interlaced,
                        bool transparency);
Bytes encode_jpg(uint32_t width, uint32_t height, const uint8_t* rgba);
// The same with stb's writer at another quality (above 90 it does not
// subsample the colour planes).
Bytes encode_jpg_quality(uint32_t width, uint32_t height, const uint8_t* rgba, int quality);
Bytes encode_bmp(uint32_t width, uint32_t height, const uint8_t* rgba);
Bytes encode_tga(uint32_t width, uint32_t height, const uint8_t* rgba);
Bytes encode_hdr(uint32_t width, uint32_t height, const float* rgb);

// GIF LZW codes, each written at the size a decoder reads it: the writer
// follows the dictionary as the decoder grows it, one entry per code after
// the first since the last clear code.
class GifCodes {
public:
    explicit GifCodes(uint32_t minCodeBits);
    void clear();
    void code(uint32_t value);
    // The code the decoder's next dictionary entry gets.
    uint32_t next_entry() const { return mAvail; }
    uint64_t bits() const { return mBitCount; }
    // The minimum code size, the codes up to an end code in sub-blocks of
    // 255 bytes, and the empty block behind them.
    Bytes data() const;

private:
    uint32_t mMinCodeBits, mCodeSize, mAvail;
    bool mFirst = true;
    Bytes mBytes;
    uint64_t mBitCount = 0;
    void put(uint32_t value);
};

// A GIF89a with a global table of 256 colours (palette, 3 bytes an entry)
// and one image of width x height palette indices at (x, y) on its screen,
// each pixel its own code and a clear code every 250, as simple encoders
// write them; or with the given LZW data in place of those codes.
struct GifSpec {
    uint16_t screenWidth = 0, screenHeight = 0;  // 0: the image's own size
    uint16_t x = 0, y = 0, width = 1, height = 1;
    uint8_t background = 0;
    std::vector<uint8_t> indices;
    std::vector<uint8_t> palette;
};
Bytes encode_gif(const GifSpec& spec);
Bytes gif_with_data(const GifSpec& spec, const Bytes& lzw);
// At least `bytes` of LZW data that build the longest string the dictionary
// holds, then name it again until the dictionary is full, cycle after cycle:
// each code walks about 4,000 pixels whatever the image holds.
Bytes gif_walking_codes(uint64_t bytes);

// A Softimage PIC of RGBA texels in one packet of all four channels: raw
// rows (type 0) or rows of raw runs (mixed, type 2).
Bytes encode_pic(uint32_t width, uint32_t height, const uint8_t* rgba, uint8_t type = 0);

// An EXR with the named channels, each either half (1) or float (2) or uint
// (0), filled with value(channel index, texel index), compressed as TinyEXR
// numbers it (0 none, 1 RLE, 2 ZIPS, 3 ZIP, 4 PIZ).
struct ExrChannel {
    std::string name;
    int pixelType;
};
Bytes encode_exr(uint32_t width, uint32_t height, const std::vector<ExrChannel>& channels, bool tiled = false,
                 uint32_t tileSize = 0, int compression = 3);
// The value every fixture texel holds in channel c, as a float.
float exr_value(uint32_t channel, uint32_t texel);
// The file with a flag of its version field set: 0x1000 marks a multi-part
// file, 0x800 one with deep data.
Bytes with_exr_version_flag(Bytes file, uint32_t flag);
// An EXR claiming width x height B, G, R texels (and as many channels
// besides) of the pixel type (2 float, 1 half), compressed as TinyEXR
// numbers it, in tiles of the given size when it is not 0: its offset table
// whole, every entry pointing at a chunk of a single byte that no decoder
// can read (tiled: a chunk of its own, naming its tile). Tiles come in one level, or with levelMode 1 mip-map and 2
// rip-map levels (rounded down), every level's tiles in the table.
Bytes exr_claiming(uint32_t width, uint32_t height, uint32_t extraChannels = 0, uint32_t tile = 0, int pixelType = 2,
                   int compression = 0, uint8_t levelMode = 0);

// A Radiance header claiming width x height texels, and no texels.
Bytes hdr_claiming(uint32_t width, uint32_t height);

// A DDS file: the 128-byte header, the DX10 header when dx10 is set, and
// payloadBytes of texel data counting up from 0.
struct DdsSpec {
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t depth = 0;
    uint32_t mips = 0;
    uint32_t flags = 0x1007;  // caps, height, width, pixel format
    uint32_t pixelFlags = 0x4;
    uint32_t fourCC = 0;
    uint32_t bitCount = 0;
    uint32_t masks[4] = {};
    uint32_t caps2 = 0;
    bool dx10 = false;
    uint32_t dxgiFormat = 0;
    uint32_t dimension = 3;
    uint32_t miscFlags = 0;
    uint32_t arraySize = 1;
    uint64_t payloadBytes = 0;
};
Bytes make_dds(const DdsSpec& spec);
uint32_t four_cc(const char* code);
// 4 × 4 RGBA texels compressed to one BC1 (8 bytes) or BC3 (16 bytes) block.
Bytes compress_block(const uint8_t* rgba16texels, bool bc3);

}  // namespace vorn::test
