#pragma once
// Packed 8-bit sRGB test frames and what the encoder's colour conversion
// should make of them, computed here in double precision from the BT.601
// definitions, apart from the shaders.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::test {

// W x H pixels, 3 bytes each: gradients, a disc and fine texture that move
// with the seed, so that every channel and every 2 x 2 block differs.
std::vector<uint8_t> make_srgb_frame(uint32_t width, uint32_t height, uint32_t seed);

// The two-plane 4:2:0 frame (W * H luma bytes, then W * H / 2 bytes of Cb, Cr
// pairs), BT.601 limited range from the gamma-encoded values, chroma from the
// mean of each 2 x 2 block.
std::vector<uint8_t> reference_nv12(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height);

// The largest difference between two equally long byte arrays, and where.
struct ByteDifference {
    int largest = 0;
    size_t at = 0;
};
ByteDifference largest_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace vorn::test
