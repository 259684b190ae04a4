#pragma once
// The largest texture the engine makes from an image: each texture is one
// image, bound by the device's extents, in one memory allocation from its
// device-local heap, and held on the host while it loads, so no larger than
// kMaxHostTextureBytes either. A texture past one of these is refused before
// its file is decoded: decoding would spend the memory (gigabytes from a few
// megabytes of compressed file) for an image that cannot be made.

#include <cstdint>

#include "assets/texture_size.h"
#include "gfx/graphics_types.h"

namespace vorn {

// The most one texture, every level and layer, may hold on the host while
// it is decoded and uploaded, whatever the device would take.
inline constexpr uint64_t kMaxHostTextureBytes = uint64_t(1) << 30;

struct TextureCeilings {
    uint32_t extent2D = 0;    // width and height of 2D textures and their arrays
    uint32_t extentCube = 0;  // a cube face's side
    uint32_t extent3D = 0;    // each side of a volume
    uint32_t layers = 0;      // layers of an array, faces of a cube array
    uint64_t bytes = 0;       // every level and layer
};

// What a device with these limits makes, never past the engine's own
// kMaxTextureExtent and kMaxHostTextureBytes. DeviceLimits{} gives the least
// device's, which hold wherever no device was read.
TextureCeilings texture_ceilings_for(const DeviceLimits& limits);

// The bytes of every level and layer of a texture of this shape, however
// large (saturating), where texture_byte_size stops at what a record holds.
uint64_t texture_shape_bytes(const TextureShape& shape);

// Whether the device makes a texture of this shape; when not, logs an ERROR
// under tag naming the file, the texture's size and the bound it passes.
bool texture_within_ceilings(const char* tag, const char* file, const TextureShape& shape, const TextureCeilings& ceilings);

}  // namespace vorn
