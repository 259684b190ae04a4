#pragma once
// What GIF and Softimage PIC files can hold, checked before stb_image decodes
// them (image_bounds.h for the other formats). Both decoders allocate the
// whole image from the header's size before they read a pixel: a GIF's
// logical screen three times over (9 bytes a pixel), a PIC's image once.

#include <cstdint>

#include "assets/image_bytes.h"

namespace vorn {

// A short text in stb_image's manner when the GIF cannot be what its header
// says, null when it can:
// - "GIF data too short for its size": a logical screen of more pixels than
//   the bytes the decoder reads (the file up to the end of its first image,
//   not what follows it) could fill, at the most LZW expands (a 12-bit code
//   names at most 4096 pixels);
// - "GIF data past the end of its image": codes of the first image that
//   make the decoder walk far more pixels than the image has. The decoder
//   follows each code's whole string even once the image is full, so a small
//   file could otherwise keep it busy for minutes.
const char* check_gif(const ImageBytes& gif, uint64_t width, uint64_t height);

// A short text in stb_image's manner when the PIC cannot be what its header
// says, null when it can: "bad format" for a packet type the decoder refuses
// only once the image is allocated, "PIC data too short for its size" when
// its rows need more bytes than the file holds, or none at all.
const char* check_pic(const ImageBytes& pic, uint64_t width, uint64_t height);

}  // namespace vorn
