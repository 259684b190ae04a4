#pragma once
// Compute dispatches, ray traces and debug markers. A dispatch or trace binds
// its pipeline with the descriptor sets at the ring index; traces always move
// the ring on, dispatches when asked to, so the next binding commands write a
// fresh group.

#include "gfx/vulkan/vk_command_buffer.h"

namespace vorn {

// Nothing is recorded, and the ring stays, when a group count is 0.
void vk_cmdb_dispatch(CommandBuffer* commandBuffer, ComputeShader* shader, uint32_t x, uint32_t y, uint32_t z, bool advance);
void vk_cmdb_dispatch_indirect(CommandBuffer* commandBuffer, ComputeShader* shader, GraphicsBuffer* arguments, uint64_t offset,
                               bool advance);
void vk_cmdb_trace_rays(CommandBuffer* commandBuffer, RtPipeline* pipeline, uint32_t width, uint32_t height, uint32_t depth);

// Markers record nothing.
void vk_cmdb_begin_marker(CommandBuffer* commandBuffer, const char* name, const float4* color);
void vk_cmdb_end_marker(CommandBuffer* commandBuffer);

}  // namespace vorn
