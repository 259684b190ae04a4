/*
 * Converts between the two-plane 4:2:0 layout of a luma plane followed by interleaved Cb/Cr and
 * the three macroblock-sized planes of a Picture. Reading fills the macroblock padding by
 * repeating the edge samples; writing copies back only the visible area.
 */
#include "emulators/vulkan_layer/h264/picture.h"

#include <algorithm>

namespace vorn::h264 {

// The picture must already be sized. For a width of 100 the luma plane is 112 wide, and columns
// 100 to 111 all repeat column 99; rows are padded in the same way.
void picture_from_nv12(const uint8_t* nv12, int width, int height, Picture* picture) {
    Plane& luma = picture->luma;
    for (int y = 0; y < luma.height; ++y) {
        const uint8_t* source = nv12 + size_t(std::min(y, height - 1)) * size_t(width);
        uint8_t* target = luma.row(y);
        for (int x = 0; x < luma.width; ++x) target[x] = source[std::min(x, width - 1)];
    }
    // Chroma rows start after the width × height luma bytes and also have a stride of width bytes,
    // because each row holds width / 2 Cb/Cr pairs.
    const uint8_t* chroma = nv12 + size_t(width) * size_t(height);
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    for (int y = 0; y < picture->cb.height; ++y) {
        const uint8_t* source = chroma + size_t(std::min(y, chromaHeight - 1)) * size_t(width);
        uint8_t* cb = picture->cb.row(y);
        uint8_t* cr = picture->cr.row(y);
        for (int x = 0; x < picture->cb.width; ++x) {
            const int cx = std::min(x, chromaWidth - 1);
            cb[x] = source[2 * cx];
            cr[x] = source[2 * cx + 1];
        }
    }
}

// Reads only the top-left width × height samples, so the padding samples never reach the output
// buffer.
void picture_to_nv12(const Picture& picture, int width, int height, uint8_t* nv12) {
    for (int y = 0; y < height; ++y) std::copy_n(picture.luma.row(y), width, nv12 + size_t(y) * size_t(width));
    uint8_t* chroma = nv12 + size_t(width) * size_t(height);
    for (int y = 0; y < height / 2; ++y) {
        uint8_t* target = chroma + size_t(y) * size_t(width);
        const uint8_t* cb = picture.cb.row(y);
        const uint8_t* cr = picture.cr.row(y);
        for (int x = 0; x < width / 2; ++x) {
            target[2 * x] = cb[x];
            target[2 * x + 1] = cr[x];
        }
    }
}

}  // namespace vorn::h264
