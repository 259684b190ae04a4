#pragma once
// The CPU twin of the environment-map passes: what each shader computes, by
// the conventions of shaders/shared/envmap_shared.h, in plain C++,
// for the tests to hold the GPU's results against. Inputs are the GPU's own
// earlier results where a pass builds on another, so each comparison checks
// one pass.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "assets/texture_asset.h"
#include "core/math_types.h"

namespace vorn::test {

// An environment given as radiance per direction.
using Environment = std::function<float3(float3)>;

// A square chain of RGB texels, levels back to back as the passes lay them out.
struct SquareChain {
    uint32_t size = 0;
    uint32_t levels = 0;
    std::vector<float3> texels;

    uint32_t width(uint32_t level) const { return (size >> level) > 1 ? size >> level : 1; }
    uint64_t offset(uint32_t level) const;
    float3& at(uint32_t level, uint32_t x, uint32_t y) { return texels[offset(level) + uint64_t(y) * width(level) + x]; }
    const float3& at(uint32_t level, uint32_t x, uint32_t y) const { return texels[offset(level) + uint64_t(y) * width(level) + x]; }
    float3 mean(uint32_t level) const;
};

// The RGB of an RGBA16F chain texture (its alpha dropped).
SquareChain chain_from_texture(const TextureAsset& texture);

// Level 0 of the radiance map of an environment, each texel the mean of
// 4 x 4 points over it as the shader places them.
SquareChain twin_radiance_level0(const Environment& environment, uint32_t size);
// Levels 1 to 6 from the chain's level 0, by the 2 x 2 box.
SquareChain twin_mips(const SquareChain& chain);
// The importance table over one level, as floats before they become halves.
std::vector<float> twin_table(const SquareChain& chain, uint32_t level);
// The nine coefficients of the level the projection sums (the first no
// wider than 64).
std::array<float3, 9> twin_sh(const SquareChain& chain);

// A lat-long image and a Column image of an environment, RGBA32F, texels
// sampled at their centres.
TextureAsset* longlat_image(const Environment& environment, uint32_t width, uint32_t height, Allocator* allocator);
TextureAsset* column_image(const Environment& environment, uint32_t faceSize, Allocator* allocator);

// The SH coefficients stored as 27 halves.
std::array<float3, 9> decode_sh(const std::vector<uint8_t>& bytes);

}  // namespace vorn::test
