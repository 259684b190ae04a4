#pragma once
// The CPU-side texture: what image decoding, ARM packing, mip generation and
// the lookup-table kinds produce and what the GPU upload consumes.
//
// Texel data has no row or level padding: level 0, then each smaller level;
// rows in order, texels in a row, channels in a texel. A record holding
// several layers (a DDS array or cube) stores each layer whole, with all its
// levels, before the next.

#include <cstdint>

#include "core/math_types.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"

namespace vorn {

class TextureAsset : public AllocatorAware {
public:
    // The unset state every producer starts from: format Undefined, type
    // Unknown, all sizes 0, no bytes (on the same allocator).
    explicit TextureAsset(Allocator* allocator) : AllocatorAware(allocator), mBytes(allocator) {}

    // Texel access on level 0. A texel (x, y, z) is element
    // x + (y + z * height) * width, in 32-bit arithmetic; z picks the slice,
    // layer or face. Coordinates are not range-checked.
    // Formats RGBA8_UNORM, RGBA8_SRGB (decoded to linear), RGBA16_Float and
    // RGBA32_Float; any other logs an assertion and reads zeros / writes nothing.
    float4 load_f4(uint32_t x, uint32_t y, uint32_t z) const;
    void store(float4 value, uint32_t x, uint32_t y, uint32_t z);

    // Bilinear filtering of level 0, slice 0, with repeat addressing and texel
    // centres at half-integers.
    float4 sample_bilinear_wrap(float2 uv) const;
    // Bilinear filtering with the cell index clamped to width - 2 / height - 2
    // (compared unsigned, so negative coordinates land there too) and no
    // half-texel offset. Needs at least 2 × 2 texels; narrower textures clamp
    // to their last texel instead of reading past it.
    float4 sample_bilinear_clamp(float2 uv) const;

    // The CPU box-filtered mip chain of a single-level RGBA8 2D texture; see
    // texture_mips.cpp. False, with the texture unchanged, for anything else.
    bool generate_mips();

    EFormat mFormat = EFormat::Undefined;
    ETextureType mType = ETextureType::Unknown;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    // 3D depth, layer count of an array, 6 for a cube, 6 × cubes for a cube
    // array, 1 otherwise.
    uint32_t mDepth = 0;
    uint32_t mMips = 0;
    Vector<uint8_t> mBytes;
};

// A record in the unset state from the allocator; null when it refuses.
TextureAsset* create_texture_asset(Allocator* allocator);
// Frees the bytes, then the record, each through its own allocator. Null is fine.
void destroy_texture_asset(TextureAsset* texture);

// Bytes per texel of the four formats the texel operations understand; 0 for
// every other format.
uint32_t texel_size(EFormat format);

// (b + a mod b) mod b with a truncating remainder: in [0, b) for b > 0.
int32_t positive_mod(int32_t a, int32_t b);

}  // namespace vorn
