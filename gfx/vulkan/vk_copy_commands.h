#pragma once
// Copies between buffers and textures and the constant-buffer upload. Each
// requests the layouts it needs, flushes the pending barriers, records its
// copy and leaves what later commands need to wait for as a pending request.

#include "gfx/vulkan/vk_command_buffer.h"

namespace vorn {

struct ConstantBuffer;

void vk_cmdb_upload_constant_buffer(CommandBuffer* commandBuffer, ConstantBuffer* constantBuffer);
// size is clamped to both buffers; ~0 copies as much as fits.
void vk_cmdb_copy_buffer(CommandBuffer* commandBuffer, GraphicsBuffer* source, uint64_t sourceOffset,
                         GraphicsBuffer* destination, uint64_t destinationOffset, uint64_t size);
// One mip of one layer (the first slice of a 3D texture), tightly packed at
// the offset; leaves the texture in GENERAL.
void vk_cmdb_copy_buffer_to_texture(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                    Texture* texture, uint32_t layer, uint32_t mip);
// The reverse, for one mip of one layer (the whole depth of a 3D texture).
void vk_cmdb_copy_texture_to_buffer(CommandBuffer* commandBuffer, Texture* texture, uint32_t layer, uint32_t mip,
                                    GraphicsBuffer* buffer, uint64_t bufferOffset);

// Extent of mip m of a w × h texture: max(1, w >> m) × max(1, h >> m).
VkExtent2D vk_mip_extent(uint32_t width, uint32_t height, uint32_t mip);

}  // namespace vorn
