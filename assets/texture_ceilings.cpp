/*
 * Derives per-device texture limits and checks a texture's shape against them before decoding.
 * texture_ceilings_for caps the device's extents and allocation sizes by the engine's constants.
 * texture_within_ceilings tests extents, then layer count, then total bytes from
 * texture_shape_bytes, and logs the first bound passed.
 */
#include "assets/texture_ceilings.h"

#include <algorithm>
#include <cstdio>

#include "core/log.h"

namespace vorn {

namespace {

// Both clamp at UINT64_MAX, so a huge shape compares above any ceiling instead of wrapping to a
// small total. A zero factor gives 0.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// "W x H texels", "W x H x D texels" for a volume, "W x H texels in N
// layers" for arrays and cubes.
void describe_size(const TextureShape& shape, char* text, size_t size) {
    if (shape.type == ETextureType::Texture3D)
        std::snprintf(text, size, "%u x %u x %u texels", shape.width, shape.height, shape.depth);
    else if (shape.depth > 1)
        std::snprintf(text, size, "%u x %u texels in %u layers", shape.width, shape.height, shape.depth);
    else
        std::snprintf(text, size, "%u x %u texels", shape.width, shape.height);
}

}  // namespace

uint64_t texture_shape_bytes(const TextureShape& shape) {
    const bool volume = shape.type == ETextureType::Texture3D;
    uint64_t total = 0;
    // Levels stop at 32 because shifting a 32-bit size by 32 or more is undefined; each level is
    // at least 1 x 1.
    for (uint32_t level = 0; level < shape.mips && level < 32; ++level) {
        const uint64_t surface =
            surface_byte_size(shape.format, std::max(1u, shape.width >> level), std::max(1u, shape.height >> level));
        // A volume's depth halves per level like its sides: depth 64 becomes 32 at level 1. For
        // other types, a level is one surface.
        total = saturating_add(total, saturating_mul(surface, volume ? std::max(1u, shape.depth >> level) : 1u));
    }
    // Arrays and cubes repeat the whole chain per layer, so the total is multiplied by depth once,
    // 6 for a cube.
    return volume ? total : saturating_mul(total, shape.depth);
}

TextureCeilings texture_ceilings_for(const DeviceLimits& limits) {
    TextureCeilings ceilings;
    ceilings.extent2D = std::min(kMaxTextureExtent, limits.maxImageDimension2D);
    ceilings.extentCube = std::min(kMaxTextureExtent, limits.maxImageDimensionCube);
    ceilings.extent3D = std::min(kMaxTextureExtent, limits.maxImageDimension3D);
    // Layers take the device's value alone; no engine constant caps them.
    ceilings.layers = limits.maxImageArrayLayers;
    ceilings.bytes = std::min(kMaxHostTextureBytes, limits.maxMemoryAllocationSize);
    // Every device has a device-local heap; a report of none bounds nothing.
    if (limits.maxDeviceLocalHeapSize != 0) ceilings.bytes = std::min(ceilings.bytes, limits.maxDeviceLocalHeapSize);
    return ceilings;
}

bool texture_within_ceilings(const char* tag, const char* file, const TextureShape& shape, const TextureCeilings& ceilings) {
    char size[96];
    describe_size(shape, size, sizeof size);
    const bool volume = shape.type == ETextureType::Texture3D;
    const bool cube = shape.type == ETextureType::TextureCube || shape.type == ETextureType::TextureCubeArray;
    // Cube arrays use the cube extent too. Depth is tested against the side only for volumes, and
    // as a layer count otherwise.
    const uint32_t side = volume ? ceilings.extent3D : cube ? ceilings.extentCube : ceilings.extent2D;
    if (shape.width > side || shape.height > side || (volume && shape.depth > side)) {
        VORN_LOG_ERROR(tag, "Texture %s refused: it is %s, and the device makes %s of at most %u texels a side.", file, size,
                       volume ? "volumes" : cube ? "cube faces" : "textures", side);
        return false;
    }
    if (!volume && shape.depth > ceilings.layers) {
        VORN_LOG_ERROR(tag, "Texture %s refused: it is %s, and the device's arrays hold at most %u layers.", file, size,
                       ceilings.layers);
        return false;
    }
    const uint64_t bytes = texture_shape_bytes(shape);
    if (bytes > ceilings.bytes) {
        VORN_LOG_ERROR(tag, "Texture %s refused: it is %s with %u level%s, %llu bytes, more than the %llu bytes one texture may take.",
                       file, size, shape.mips, shape.mips == 1 ? "" : "s", (unsigned long long)bytes,
                       (unsigned long long)ceilings.bytes);
        return false;
    }
    return true;
}

}  // namespace vorn
