#pragma once
// Synthetic pictures for the video tests, two-plane 4:2:0.

#include <cstdint>
#include <vector>

namespace vorn::test {

// A deterministic picture of width × height (even): gradients, a disc and
// some texture, different for every seed.
std::vector<uint8_t> make_nv12(uint32_t width, uint32_t height, uint32_t seed);

}  // namespace vorn::test
