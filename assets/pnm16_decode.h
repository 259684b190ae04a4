#pragma once
// Binary PNM images of 16-bit samples (P5 grey, P6 RGB with a maximum value
// above 255), decoded here rather than by stb_image: its loader runs such
// samples through its 8-bit channel conversion and then reads the result as
// 16-bit (past the end of its block), and it never swaps the file's
// big-endian samples. Samples are scaled from the file's maximum value to 8
// bits, a sample above the maximum taken as the maximum.

#include <cstdint>

namespace vorn {

struct Pnm16Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;  // 1 (P5) or 3 (P6)
    uint32_t maximum = 0;   // 256..65535
    uint64_t dataOffset = 0;
};

// Whether the bytes begin with the header of a binary PNM of 16-bit samples,
// read as stb_image reads it (the one byte after the maximum value ends it).
// False for anything else (8-bit PNMs among them), which stays stb_image's to
// decode or refuse; such a header's image is never stb_image's.
bool read_pnm16_header(const uint8_t* data, uint64_t size, Pnm16Header* header);

// The image as 8-bit texels of requestedChannels channels (0 keeps the
// file's), in a block from image_malloc (the image allocator), converted as
// stb_image converts channels. Null when the block was refused, the pixel
// data is shorter than the header's size needs, or the bytes are not such an
// image; the image failure reason then says why.
uint8_t* decode_pnm16_8bit(const uint8_t* data, uint64_t size, int32_t requestedChannels, int32_t* width,
                           int32_t* height, int32_t* channelsInFile);

}  // namespace vorn
