#pragma once
// Render targets, the viewport, clears, resolves and draws. Every draw is one
// dynamic-rendering instance of its own over the bound targets, which are
// loaded and stored each time; its render area is the command buffer's
// viewport rectangle.

#include "gfx/vulkan/vk_command_buffer.h"

namespace vorn {

void vk_cmdb_clear_render_texture(CommandBuffer* commandBuffer, RenderTexture* target, const float4* color);
void vk_cmdb_clear_render_texture_depth(CommandBuffer* commandBuffer, RenderTexture* target, float depth);
void vk_cmdb_clear_render_texture_depth_stencil(CommandBuffer* commandBuffer, RenderTexture* target, float depth,
                                                uint8_t stencil);

// The last target may be a depth target.
void vk_cmdb_set_render_targets_1(CommandBuffer* commandBuffer, RenderTexture* t0);
void vk_cmdb_set_render_targets_2(CommandBuffer* commandBuffer, RenderTexture* t0, RenderTexture* t1);
void vk_cmdb_set_render_targets_3(CommandBuffer* commandBuffer, RenderTexture* t0, RenderTexture* t1, RenderTexture* t2);
void vk_cmdb_set_render_targets_4(CommandBuffer* commandBuffer, RenderTexture* t0, RenderTexture* t1, RenderTexture* t2,
                                  RenderTexture* t3);
// Kept across cmdb_reset; recorded at once when recording, and again by the
// first draw of every later recording.
void vk_cmdb_set_viewport(CommandBuffer* commandBuffer, int32_t x, int32_t y, uint32_t width, uint32_t height);

// Resolves with the mode asked for where the format and the device allow it;
// otherwise (reported) with the one they allow: colour formats resolve with
// the average (sample zero for integer formats), depth with the modes the
// device lists, stencil from sample zero.
void vk_cmdb_resolve_render_texture(CommandBuffer* commandBuffer, RenderTexture* source, RenderTexture* destination,
                                    EResolveMode mode);

void vk_cmdb_draw(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, uint32_t primitiveCount, uint32_t instanceCount,
                  EPrimitiveTopology topology, uint8_t polygonMode);
void vk_cmdb_draw_indirect(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, GraphicsBuffer* arguments, uint64_t offset,
                           EPrimitiveTopology topology, uint8_t polygonMode);

// Rendering instances are not ordered with one another: the next one that
// loads, tests against or resolves into the same targets waits for the
// attachment writes of the one that just ended.
void vk_cmdb_add_attachment_barrier(CommandBuffer* commandBuffer);

// Begins the rendering instance of a draw with this pipeline; false, with a
// log line and nothing recorded, when the bound targets cannot form one.
bool vk_cmdb_begin_rendering(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline);

}  // namespace vorn
