#pragma once
// Copies between buffers and textures and the constant-buffer upload. Each
// requests the layouts it needs, flushes the pending barriers, records its
// copy and leaves what later commands need to wait for as a pending request.

#include "gfx/vulkan/vk_command_buffer.h"

namespace vorn {

struct ConstantBuffer;

void vk_cmdb_upload_constant_buffer(CommandBuffer* commandBuffer, ConstantBuffer* constantBuffer);
// size is clamped to both buffers; ~0 copies as much as fits, 0 records nothing.
void vk_cmdb_copy_buffer(CommandBuffer* commandBuffer, GraphicsBuffer* source, uint64_t sourceOffset,
                         GraphicsBuffer* destination, uint64_t destinationOffset, uint64_t size);
// One mip of one layer (the first slice of a 3D texture), tightly packed at
// the offset; leaves the texture in GENERAL.
void vk_cmdb_copy_buffer_to_texture(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                    Texture* texture, uint32_t layer, uint32_t mip);
// The reverse, for one mip of one layer (the whole depth of a 3D texture).
void vk_cmdb_copy_texture_to_buffer(CommandBuffer* commandBuffer, Texture* texture, uint32_t layer, uint32_t mip,
                                    GraphicsBuffer* buffer, uint64_t bufferOffset);

// Rows [firstRow, firstRow + rowCount) of one mip of one layer (of a 3D
// texture: of slice `layer` of the mip), tightly packed at the offset, so
// that a level larger than a staging buffer arrives in parts. For block-
// compressed formats the rows are texel rows, whole blocks of them (the count
// may end at the level's last row). Rows outside the level record nothing
// and assert. Leaves the texture in GENERAL.
void vk_cmdb_copy_buffer_to_texture_rows(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                         Texture* texture, uint32_t layer, uint32_t mip, uint32_t firstRow, uint32_t rowCount);

// One mip of every layer, the layers one after the other in the buffer.
void vk_cmdb_copy_buffer_to_texture_mip(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                        Texture* texture, uint32_t mip);
// Every mip of every layer, layer by layer and mip 0 upward within a layer
// (a 3D texture: its single mip with the whole depth).
void vk_cmdb_copy_buffer_to_texture_all_mips(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                             Texture* texture);
// Mip 0 of layer 0 into mip 0 of layer 0, or one mip into another, at the
// source's extent.
void vk_cmdb_copy_texture(CommandBuffer* commandBuffer, Texture* source, Texture* destination);
void vk_cmdb_copy_texture_mip(CommandBuffer* commandBuffer, Texture* source, uint32_t sourceMip, Texture* destination,
                              uint32_t destinationMip);
// Mip 0 of one layer, tightly packed.
void vk_cmdb_copy_texture_slice_to_buffer(CommandBuffer* commandBuffer, Texture* texture, uint32_t layer, GraphicsBuffer* buffer,
                                          uint64_t bufferOffset);
// A rectangle of mip 0 of one layer; rows rowLength texels apart in the
// buffer (0: tightly packed).
void vk_cmdb_copy_texture_region_to_buffer(CommandBuffer* commandBuffer, Texture* texture, uint32_t layer, const int2* offset,
                                           const uint2* size, GraphicsBuffer* buffer, uint64_t bufferOffset, uint32_t rowLength);

// Extent of mip m of a w × h texture: max(1, w >> m) × max(1, h >> m).
VkExtent2D vk_mip_extent(uint32_t width, uint32_t height, uint32_t mip);

}  // namespace vorn
