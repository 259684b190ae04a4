/*
 * Sizes texture records from a per-format block table. surface_byte_size rounds a level's extents
 * up to whole blocks and multiplies by the block's bytes. texture_byte_size first rejects shapes
 * the type forbids, then sums the surfaces of every mip level (times its slices for volumes) and
 * multiplies by the layer count for other types. full_mip_count caps the level count, and each
 * multiplication is checked against kMaxTextureBytes first, so the 64-bit totals never wrap.
 */
#include "assets/texture_size.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace vorn {

namespace {

struct FormatBlock {
    uint8_t extent;  // texels along each side of a block: 1, or 4 for BC formats
    uint8_t bytes;   // bytes per block
};

// Indexed by EFormat; {0, 0} for what a texture asset never holds.
constexpr FormatBlock kFormatBlocks[] = {
    {1, 1},  {1, 1},  {1, 1},  {1, 1},                    // R8
    {1, 2},  {1, 2},  {1, 2},  {1, 2},                    // RG8
    {1, 3},  {1, 3},  {1, 3},  {1, 3},                    // RGB8
    {1, 4},  {1, 4},  {1, 4},  {1, 4},  {1, 4},           // RGBA8, RGBA8_SRGB
    {1, 4},  {1, 4},                                      // BGRA8
    {1, 2},  {1, 2},  {1, 2},  {1, 2},  {1, 2},           // R16
    {1, 4},  {1, 4},  {1, 4},  {1, 4},  {1, 4},           // RG16
    {1, 8},  {1, 8},  {1, 8},  {1, 8},  {1, 8},           // RGBA16
    {1, 4},  {1, 4},  {1, 4},                             // R32
    {1, 8},  {1, 8},  {1, 8},                             // RG32
    {1, 12}, {1, 12}, {1, 12},                            // RGB32
    {1, 16}, {1, 16}, {1, 16},                            // RGBA32
    {1, 8},  {1, 8},  {1, 8},                             // R64
    {0, 0},  {0, 0},  {0, 0},                             // depth formats
    {4, 8},  {4, 8},  {4, 8},  {4, 8},                    // BC1
    {4, 16}, {4, 16},                                     // BC3
    {4, 16}, {4, 16},                                     // BC5
    {1, 4},                                               // RG11B10_Float
    {0, 0},                                               // NV12
};
// One row per EFormat value in enum order; adding a format without a row here stops the build.
static_assert(sizeof(kFormatBlocks) / sizeof(kFormatBlocks[0]) == kFormatCount);

}  // namespace

uint32_t full_mip_count(uint32_t width, uint32_t height, uint32_t depth) {
    if (width == 0 || height == 0 || depth == 0) return 0;
    // bit_width of a nonzero value is 1 + floor(log2): a largest extent of 16 gives 5 levels (16,
    // 8, 4, 2, 1), and 17 also gives 5.
    return uint32_t(std::bit_width(std::max({width, height, depth})));
}

uint32_t format_block_extent(EFormat format) {
    // An out-of-range format yields 0 instead of reading past the table.
    return uint32_t(format) < kFormatCount ? kFormatBlocks[uint32_t(format)].extent : 0;
}

uint64_t surface_byte_size(EFormat format, uint32_t width, uint32_t height) {
    if (uint32_t(format) >= kFormatCount) return 0;
    const FormatBlock block = kFormatBlocks[uint32_t(format)];
    // Rows with zero bytes are the only rows with zero extent, so this check also keeps the
    // divisions below from dividing by 0.
    if (block.bytes == 0) return 0;
    // Rounds up to whole blocks: width 5 with extent 4 gives 2 columns, while extent 1 leaves the
    // width as it is.
    const uint64_t columns = (uint64_t(width) + block.extent - 1) / block.extent;
    const uint64_t rows = (uint64_t(height) + block.extent - 1) / block.extent;
    const uint64_t blocks = columns * rows;  // both below 2^32: no wrap
    if (blocks > UINT64_MAX / block.bytes) return UINT64_MAX;
    return blocks * block.bytes;
}

uint64_t texture_byte_size(EFormat format, ETextureType type, uint32_t width, uint32_t height, uint32_t depth,
                           uint32_t mips) {
    switch (type) {
        case ETextureType::Texture1D:
        case ETextureType::Texture1DArray:
            if (height != 1) return 0;
            break;
        case ETextureType::TextureCube:
            if (depth != 6) return 0;
            break;
        case ETextureType::TextureCubeArray:
            if (depth % 6 != 0) return 0;
            break;
        case ETextureType::Texture2D:
        case ETextureType::Texture2DArray:
        case ETextureType::Texture3D: break;
        default: return 0;
    }
    const bool volume = type == ETextureType::Texture3D;
    // For non-volume types depth counts layers, so only width and height limit the chain: 256 × 64
    // allows at most 9 levels.
    if (mips == 0 || mips > full_mip_count(width, height, volume ? depth : 1) || depth == 0) return 0;
    // A 1 × 1 surface is 0 bytes only for unusable formats, and passing here guarantees every
    // surface below is at least 1 byte.
    if (surface_byte_size(format, 1, 1) == 0) return 0;
    // The sum stops as soon as it passes what a record can hold, so no
    // product below can wrap either.
    uint64_t total = 0;
    for (uint32_t level = 0; level < mips; ++level) {
        const uint64_t surface =
            surface_byte_size(format, std::max(1u, width >> level), std::max(1u, height >> level));
        // Volume slices halve with the level: depth 8 gives 2 slices at level 2 and 1 from level 3
        // on.
        const uint64_t slices = volume ? std::max(1u, depth >> level) : 1u;
        // Checking by division keeps surface × slices from wrapping, and surface is nonzero
        // because of the format check above.
        if (surface > kMaxTextureBytes || slices > kMaxTextureBytes / surface) return 0;
        total += surface * slices;
        if (total > kMaxTextureBytes) return 0;
    }
    const uint64_t layers = volume ? 1u : depth;
    // Array and cube layers each hold the whole chain: a cube multiplies the chain total by 6.
    if (layers > 1 && total > kMaxTextureBytes / layers) return 0;
    return total * layers;
}

}  // namespace vorn
