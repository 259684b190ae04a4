#pragma once
// The texture decode_image makes of an image file, read from the file's
// header alone: what a caller checks before it lets the decode spend the
// memory.

#include <cstdint>

#include "assets/asset_types.h"
#include "assets/texture_ceilings.h"
#include "assets/texture_size.h"

namespace vorn {

// Fills shape with what decode_image(format, data, size, srgb) makes on
// success: the format and type it decodes to, the header's extents and its
// levels (one, or a DDS file's own). False, quietly, when the header says
// nothing decode_image would take; decoding the bytes then fails, saying why.
bool read_image_shape(EFileFormat format, const uint8_t* data, uint64_t size, bool srgb, TextureShape* shape);

// What decoding the file spends, from its header alone: kept, the texture
// decode_image makes (with the chain generate_mips adds to it when mips is
// set); decode, the most the decode holds at once, its result included: the
// decoder's own blocks (stb_image's, stb_decode_peak_bytes; a GIF's whole
// logical screen three times over; TinyEXR's planes of every level), the
// record taken over from stb_image or made beside its result; peak, the most
// the load holds at once: the file's bytes beside the decode, or level 0
// beside the chain it grows into.
struct DecodedImageCost {
    uint64_t kept = 0;
    uint64_t decode = 0;
    uint64_t peak = 0;
};

// False, quietly, when the header says nothing decode_image would take, or
// its bytes cannot fill it (decoding then refuses them, saying why).
bool decoded_image_cost(EFileFormat format, const uint8_t* data, uint64_t size, bool srgb, bool mips, DecodedImageCost* cost);

// Whether the ceilings hold what decode_image makes of the file (with the
// chain generate_mips adds to it when mips is set), judged from the header
// before decoding spends the memory: false, with an ERROR under tag naming
// the file and the bound, when they do not. A header that cannot be read
// passes; decoding it fails, saying why.
bool decoded_image_within_ceilings(const char* tag, const char* file, EFileFormat format, const uint8_t* data, uint64_t size,
                                   bool srgb, bool mips, const TextureCeilings& ceilings);

}  // namespace vorn
