#pragma once
// Copies the colour target "ColorRT" into a host-readable buffer after every
// frame: whole, as a region, or as a region packed to RGB8 rows on the GPU
// first. The copy is complete when the frame's post-render submission has
// been waited for.

#include <cstdint>

#include "gfx/graphics_types.h"

namespace vorn {

class Renderer;

enum class EReadbackMode : uint8_t {
    Whole = 0,       // every texel, in the target's own byte order
    Region = 1,      // the region's texels, rows of region width
    RegionPack = 2,  // the region as RGB8 rows
};

// Made zero-filled: whole copies, an empty region, no buffers.
struct ReadbackComponent {
    GraphicsBuffer* hostBuffer;  // viewport width x height x 4 bytes, host-readable
    EReadbackMode mode;
    uint32_t regionX;
    uint32_t regionY;
    uint32_t regionWidth;
    uint32_t regionHeight;
    ComputeShader* pipeline;       // RGB8 packing
    GraphicsBuffer* deviceBuffer;  // what the packing writes, same size

    // Startup, Shutdown, Resize, PostRender.
    void register_callbacks(Renderer& renderer, uint8_t priority);
    static bool on_startup(Renderer* renderer, void* startupEvent, void* component);
    static bool on_shutdown(Renderer* renderer, void* argument, void* component);
    static bool on_resize(Renderer* renderer, void* resizeEvent, void* component);
    static bool on_post_render(Renderer* renderer, void* frameEvent, void* component);

    static GraphicsBuffer* create_buffer(GraphicsDevice* device, uint32_t width, uint32_t height, EBufferUsage usage);

private:
    // False, with an error naming them and none kept, when the device cannot make them.
    bool create_buffers(GraphicsDevice* device, uint32_t width, uint32_t height);
    void destroy_buffers();
    // Whether the region lies inside the viewport (reported when not).
    bool region_fits(const Renderer& renderer) const;
};

}  // namespace vorn
