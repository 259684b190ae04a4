#pragma once
// What the engine asks of stb_image beyond decoding: which of its decoders
// takes a file's bytes (its own tests, in the order its loader tries them),
// the header those bytes promise, its per-thread failure reason, and a bound
// on the blocks a decode may ask the image allocator for.
//
// Whatever decoder its tests pick decodes the file, whatever its extension
// says: GIF content gives its first image, as stb_image's loader does.

#include <cstdint>

#include "assets/asset_types.h"

namespace vorn {

enum class EStbDecoder : uint8_t { None, Png, Bmp, Psd, Jpeg, Pnm, Hdr, Tga, Gif, Pic };

// The decoder stb_image picks for the bytes and the size its header gives.
// None when no decoder takes them (width and height are then 0).
struct StbImageHeader {
    EStbDecoder decoder = EStbDecoder::None;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Runs stb_image's own tests on the bytes, as its loader does. Its header
// probes may allocate through the image allocator; nothing stays allocated.
StbImageHeader probe_stb_image(const uint8_t* data, int32_t size);

// Sets stb_image's failure reason on this thread to the reason the decoder of
// the file format gives for bytes that are not its format ("bad png sig",
// "no SOI", "not BMP", "not TGA", "not HDR").
void set_format_failure_reason(EFileFormat format, const uint8_t* data, int32_t size);
// Sets stb_image's failure reason on this thread to the given static text;
// null clears it.
void set_image_failure_reason(const char* reason);

// stb_image's own conversion of 8-bit values to floats, the one its float
// loader applies to images that are not Radiance HDR: colour channels through
// its gamma, alpha linearly, each indexed by the 8-bit value. False when the
// image allocator refused its few kilobytes.
bool stb_ldr_to_float_tables(float colour[256], float alpha[256]);

// The most stb_image holds at once while it decodes the bytes, its result
// included: to 8-bit RGBA as stbi_load does, or, with floats, Radiance HDR
// content to float RGBA as stbi_loadf does. Every block each decoder takes,
// sized as its header sizes them (a PNG's compressed data and inflated rows,
// its de-interlacing and palette passes, a JPEG's component planes and
// progressive coefficients, conversions to four channels and from 16 bits
// beside what they convert); a block that grows counted twice while it is
// copied. 0 when no decoder takes the header.
uint64_t stb_decode_peak_bytes(const uint8_t* data, int32_t size, bool floats);

// Whether the stb_image in use unfilters a PNG's rows through a block of two
// rows beside the image it makes (newer releases do), which its peak counts.
bool stb_png_unfilters_through_two_rows();

// The largest block stb_image takes while it decodes the bytes as
// stb_decode_peak_bytes counts them, for a PNG: its decoder inflates the
// whole compressed stream, whatever its rows need, into a block it doubles,
// so a stream inflating past the rows would hold (and take) more than the
// image. 0 for other formats, whose blocks the header sizes.
uint64_t stb_largest_block_bytes(const uint8_t* data, int32_t size);

// The largest block the image allocator hands stb_image while the scope
// lives; a larger request gets null, which stb_image reports as "outofmem".
// Scopes nest; the innermost bound holds.
class ImageRequestLimit {
public:
    explicit ImageRequestLimit(uint64_t bytes);
    ~ImageRequestLimit();
    ImageRequestLimit(const ImageRequestLimit&) = delete;
    ImageRequestLimit& operator=(const ImageRequestLimit&) = delete;

private:
    uint64_t mOuter;
};

}  // namespace vorn
