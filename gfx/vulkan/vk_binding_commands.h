#pragma once
// Binding resources to pipelines by the names their shaders declare. Each
// command positions the pipeline's descriptor-set ring for the command
// buffer's recording, requests the layout an image must be in, and writes the
// descriptor at once into the group at the ring index; only push constants
// and layout transitions reach the command buffer. The descriptor written is
// always of the type the shader declares: a resource of another kind is
// reported and nothing is written. Array bindings take at most the elements
// the shader declares.

#include "gfx/graphics_types.h"

namespace vorn {

#define VORN_VK_BINDING_COMMANDS(kind, Pipeline, ...)                                                                         \
    void vk_cmdb_set_##kind##_push_constants(CommandBuffer* cb, Pipeline* pipeline, const void* data, uint32_t size);                       \
    void vk_cmdb_set_##kind##_cbuffer(CommandBuffer* cb, Pipeline* pipeline, const char* name, ConstantBuffer* constantBuffer); \
    void vk_cmdb_set_##kind##_buffer(CommandBuffer* cb, Pipeline* pipeline, const char* name, GraphicsBuffer* buffer __VA_ARGS__); \
    void vk_cmdb_set_##kind##_texture(CommandBuffer* cb, Pipeline* pipeline, const char* name, Texture* texture);            \
    void vk_cmdb_set_##kind##_texture_mip(CommandBuffer* cb, Pipeline* pipeline, const char* name, Texture* texture,         \
                                          uint32_t mip);                                                                      \
    void vk_cmdb_set_##kind##_render_texture(CommandBuffer* cb, Pipeline* pipeline, const char* name, RenderTexture* texture); \
    void vk_cmdb_set_##kind##_sampler(CommandBuffer* cb, Pipeline* pipeline, const char* name, Sampler* sampler);            \
    void vk_cmdb_set_##kind##_bindless_buffers(CommandBuffer* cb, Pipeline* pipeline, const char* name,                      \
                                               GraphicsBuffer* const* buffers, uint32_t count);                              \
    void vk_cmdb_set_##kind##_bindless_textures(CommandBuffer* cb, Pipeline* pipeline, const char* name,                     \
                                                Texture* const* textures, uint32_t count);                                   \
    void vk_cmdb_set_##kind##_bindless_samplers(CommandBuffer* cb, Pipeline* pipeline, const char* name,                     \
                                                Sampler* const* samplers, uint32_t count);                                   \
    void vk_cmdb_set_##kind##_rtas(CommandBuffer* cb, Pipeline* pipeline, const char* name, TLAS* tlas);

// Compute storage buffers are bound from offset 0; graphics and ray tracing
// take a byte offset, and the descriptor covers the buffer from there on.
VORN_VK_BINDING_COMMANDS(compute_shader, ComputeShader)
VORN_VK_BINDING_COMMANDS(graphics_pipeline, GraphicsPipeline, , uint64_t offset)
VORN_VK_BINDING_COMMANDS(rt_pipeline, RtPipeline, , uint64_t offset)

#undef VORN_VK_BINDING_COMMANDS

}  // namespace vorn
