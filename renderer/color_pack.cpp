#include "renderer/color_pack.h"

#include <algorithm>

#include "gfx/graphics_api.h"
#include "renderer/pass_pipelines.h"
#include "shaders/shared/interop_shared.h"

namespace vorn {

bool record_color_pack(CommandBuffer* commandBuffer, ComputeShader* pipeline, RenderTexture* color, uint32_t x, uint32_t y,
                       uint32_t width, uint32_t height, GraphicsBuffer* output, uint64_t outputBytes) {
    if (output == nullptr || color == nullptr || !is_compute_shader_usable(pipeline)) return false;
    uint32_t colorWidth = 0, colorHeight = 0, layers = 0;
    get_render_texture_size(color, &colorWidth, &colorHeight, &layers);
    // Texels outside the target do not exist, and rows past the output
    // would be written into whatever follows it.
    width = x < colorWidth ? std::min(width, colorWidth - x) : 0;
    height = y < colorHeight ? std::min(height, colorHeight - y) : 0;
    const uint64_t bytes = std::min(outputBytes, get_buffer_size(output));
    if (width > 0) height = uint32_t(std::min<uint64_t>(height, bytes / (uint64_t(width) * 3)));
    if (width == 0 || height == 0) return false;

    const uint32_t threads = uint32_t((uint64_t(width) * height + gpu::kColorPackPixelsPerThread - 1) / gpu::kColorPackPixelsPerThread);
    // An output CUDA reads is this device's only from here to the release
    // after the pack (nothing is recorded for one no other API shares).
    cmdb_acquire_external_buffer(commandBuffer, output);
    const PushBlock push = push_block(gpu::ColorPackConstants{width, height, x, y, threads});
    cmdb_set_compute_shader_push_constants(commandBuffer, pipeline, push.words, sizeof push.words);
    cmdb_set_compute_shader_render_texture(commandBuffer, pipeline, "_ColorTexture", color);
    cmdb_set_compute_shader_buffer(commandBuffer, pipeline, "_OutputBufferRW", output);
    cmdb_dispatch(commandBuffer, pipeline, dispatch_groups(pipeline, threads, gpu::kInteropGroupSize), 1, 1, true);
    cmdb_buffer_barrier(commandBuffer, output);
    cmdb_release_external_buffer(commandBuffer, output);
    return true;
}

}  // namespace vorn
