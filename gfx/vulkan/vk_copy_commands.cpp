/*
 * Records copies between buffers and textures on a command buffer. Each public command returns
 * without recording when the command buffer is not recording or a resource is missing. Otherwise
 * it requests the texture layouts it needs, flushes the pending barriers so that they precede the
 * copy, and records the copy. Most copies into textures then request GENERAL. Buffer offsets are
 * derived from extents: tightly packed mips follow one another, and the two-plane video format
 * gets a second plane region. Region arrays live in the thread's linear allocator only while one
 * command is being recorded.
 */
#include "gfx/vulkan/vk_copy_commands.h"

#include <algorithm>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"

#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_constant_buffer.h"
#include "gfx/vulkan/vk_formats.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

namespace {

// The regions of one mip of one layer: one for a single-plane format (depth
// formats copy their depth aspect), two for the two-plane 4:2:0 format, whose
// chroma plane follows the luma plane in the buffer. A single-plane region of
// a 3D texture spans the mip's whole depth when wholeDepth is set, else its
// first slice.
uint32_t image_regions(const Texture* texture, uint64_t bufferOffset, uint32_t layer, uint32_t mip, bool wholeDepth,
                       VkBufferImageCopy* regions) {
    // Both paths size their regions from this mip extent; a 64×32 texture at mip 1 gives 32×16.
    VkExtent2D extent = vk_mip_extent(texture->mWidth, texture->mHeight, mip);
    if (vk_is_video_format(texture->mFormat)) {
        VkBufferImageCopy luma = {};
        luma.bufferOffset = bufferOffset;
        luma.bufferRowLength = extent.width;
        luma.bufferImageHeight = extent.height;
        luma.imageSubresource = {VK_IMAGE_ASPECT_PLANE_0_BIT, mip, layer, 1};
        luma.imageExtent = {extent.width, extent.height, 1};
        VkBufferImageCopy chroma = luma;
        // The chroma plane starts width × height past the luma plane and covers half of each
        // dimension. A 64×32 mip puts chroma at bufferOffset + 2048, with a 32×16 extent and
        // 32-texel rows.
        chroma.bufferOffset = bufferOffset + uint64_t(extent.width) * extent.height;
        chroma.bufferRowLength = extent.width / 2;
        chroma.bufferImageHeight = extent.height / 2;
        chroma.imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_1_BIT;
        chroma.imageExtent = {extent.width / 2, extent.height / 2, 1};
        regions[0] = luma;
        regions[1] = chroma;
        return 2;
    }
    VkBufferImageCopy region = {};
    region.bufferOffset = bufferOffset;
    VkImageAspectFlags aspect = vk_format_aspect(texture->mFormat);
    // Any aspect other than plain color copies depth only, because a buffer-image copy region may
    // name just one aspect.
    region.imageSubresource = {aspect == VK_IMAGE_ASPECT_COLOR_BIT ? aspect : VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT), mip,
                               layer, 1};
    bool volume = wholeDepth && ETextureType(texture->mType) == ETextureType::Texture3D;
    // A 3D texture of depth 16 copies 4 slices at mip 2 when wholeDepth is set, and one slice
    // otherwise.
    region.imageExtent = {extent.width, extent.height, volume ? std::max(1u, texture->mDepthOrLayers >> mip) : 1u};
    regions[0] = region;
    return 1;
}

}  // namespace

// Clamping to 1 keeps small mips non-empty. 100×30 gives 12×3 at mip 3 and 1×1 at mip 6, where 30
// >> 6 is 0.
VkExtent2D vk_mip_extent(uint32_t width, uint32_t height, uint32_t mip) {
    return {std::max(1u, width >> mip), std::max(1u, height >> mip)};
}

void vk_cmdb_upload_constant_buffer(CommandBuffer* commandBuffer, ConstantBuffer* constantBuffer) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, constantBuffer, "cmdb_upload_constant_buffer")) return;
    // Only staged buffers have staging copies, so a null slot means the constant buffer is of
    // another type.
    GraphicsBuffer* staging = constantBuffer->mStaging[constantBuffer->mStagingIndex];
    if (staging == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: Only staged constant buffers are uploaded.");
        return;
    }
    // The copy overwrites what the shaders recorded before it read, and what
    // an upload before it wrote.
    vk_cmdb_add_whole_buffer_barrier(commandBuffer, constantBuffer->mBuffer,
                                     vk_shader_stages(commandBuffer->mDevice) | VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                                     VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    vk_cmdb_flush_barriers(commandBuffer);
    // The requested size is copied, not the rounded storage size, so a 20-byte constant buffer
    // copies 20 bytes.
    VkBufferCopy region = {0, 0, constantBuffer->mSize};
    vkCmdCopyBuffer(commandBuffer->mCommandBuffer, staging->mBuffer, constantBuffer->mBuffer->mBuffer, 1, &region);

    // Left pending: shader reads in any later command wait for this copy once the next flush
    // records the barrier.
    vk_cmdb_add_whole_buffer_barrier(commandBuffer, constantBuffer->mBuffer, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                                     VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_SHADER_READ_BIT);
}

void vk_cmdb_copy_buffer(CommandBuffer* commandBuffer, GraphicsBuffer* source, uint64_t sourceOffset,
                         GraphicsBuffer* destination, uint64_t destinationOffset, uint64_t size) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, source, "cmdb_copy_buffer") ||
        vk_cmdb_resource_missing(commandBuffer, destination, "cmdb_copy_buffer"))
        return;
    // Clamped to the whole sizes of both buffers: asking for ~0 from a 256-byte source into a
    // 1024-byte destination copies 256 bytes.
    size = std::min({size, destination->mSize, source->mSize});
    // Vulkan has no empty copy: nothing to copy records nothing.
    if (size == 0) return;
    vk_cmdb_flush_barriers(commandBuffer);
    VkBufferCopy region = {sourceOffset, destinationOffset, size};
    vkCmdCopyBuffer(commandBuffer->mCommandBuffer, source->mBuffer, destination->mBuffer, 1, &region);
    // Readers of the destination wait through a transfer barrier that is left pending for the next
    // flush.
    vk_cmdb_add_transfer_barrier(commandBuffer, destination);
}

void vk_cmdb_copy_buffer_to_texture(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                    Texture* texture, uint32_t layer, uint32_t mip) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, buffer, "cmdb_copy_buffer_to_texture") ||
        vk_cmdb_resource_missing(commandBuffer, texture, "cmdb_copy_buffer_to_texture"))
        return;
    // Requested before the flush, so the layout change is among the barriers recorded ahead of the
    // copy.
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy regions[2];
    // wholeDepth is false here, so only the first slice of a 3D texture is written.
    uint32_t count = image_regions(texture, bufferOffset, layer, mip, false, regions);
    vk_cmdb_flush_barriers(commandBuffer);
    vkCmdCopyBufferToImage(commandBuffer->mCommandBuffer, buffer->mBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           count, regions);
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_GENERAL);
}

void vk_cmdb_copy_buffer_to_texture_rows(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                         Texture* texture, uint32_t layer, uint32_t mip, uint32_t firstRow, uint32_t rowCount) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, buffer, "cmdb_copy_buffer_to_texture_rows") ||
        vk_cmdb_resource_missing(commandBuffer, texture, "cmdb_copy_buffer_to_texture_rows"))
        return;
    const VkExtent2D extent = vk_mip_extent(texture->mWidth, texture->mHeight, mip);
    const bool volume = ETextureType(texture->mType) == ETextureType::Texture3D;
    // For a 3D texture, `layer` names a slice of the mip and is checked against the mip's depth;
    // for other textures it is checked against the layer count.
    const uint32_t slices = volume ? std::max(1u, texture->mDepthOrLayers >> mip) : vk_texture_layer_count(texture);
    const uint32_t block = vk_format_block_extent(texture->mFormat);
    // Rows must start on a block boundary and end on one or at the level's last row. With 4-row
    // blocks and a 14-row level, firstRow 8 with count 6 passes, and firstRow 8 with count 5 does
    // not.
    const bool whole_blocks = firstRow % block == 0 && (rowCount % block == 0 || firstRow + rowCount == extent.height);
    // firstRow is checked against the height before rowCount is compared with the remaining rows,
    // so the subtraction cannot wrap. Video formats are refused because only one plane region is
    // built here.
    if (mip >= texture->mMipCount || layer >= slices || rowCount == 0 || firstRow >= extent.height ||
        rowCount > extent.height - firstRow || !whole_blocks || vk_is_video_format(texture->mFormat)) {
        VORN_ASSERT_FAIL("Vulkan API: Rows %u to %u of mip %u, layer %u lie outside the texture.", firstRow, firstRow + rowCount, mip,
                         layer);
        return;
    }
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy region = {};
    region.bufferOffset = bufferOffset;
    // A 3D texture has a single array layer, so the slice becomes the z offset instead.
    region.imageSubresource = {vk_format_aspect(texture->mFormat), mip, volume ? 0u : layer, 1};
    region.imageOffset = {0, int32_t(firstRow), volume ? int32_t(layer) : 0};
    // bufferRowLength stays 0, so the buffer holds the rows tightly, each one mip width of texels.
    region.imageExtent = {extent.width, rowCount, 1};
    vk_cmdb_flush_barriers(commandBuffer);
    vkCmdCopyBufferToImage(commandBuffer->mCommandBuffer, buffer->mBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_GENERAL);
}

void vk_cmdb_copy_texture_to_buffer(CommandBuffer* commandBuffer, Texture* texture, uint32_t layer, uint32_t mip,
                                    GraphicsBuffer* buffer, uint64_t bufferOffset) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, texture, "cmdb_copy_texture_to_buffer") ||
        vk_cmdb_resource_missing(commandBuffer, buffer, "cmdb_copy_texture_to_buffer"))
        return;
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy regions[2];
    // wholeDepth is true here, so the whole depth of a 3D mip is read back.
    uint32_t count = image_regions(texture, bufferOffset, layer, mip, true, regions);
    vk_cmdb_flush_barriers(commandBuffer);
    // No barrier or layout request follows; the texture stays in TRANSFER_SRC_OPTIMAL until a
    // later command transitions it.
    vkCmdCopyImageToBuffer(commandBuffer->mCommandBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->mBuffer,
                           count, regions);
}

namespace {

// Every region built from this is a single color-aspect layer.
VkImageSubresourceLayers color_layers(uint32_t mip, uint32_t layer) { return {VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, 1}; }

// Appends the region of one 2D mip of one layer stored tightly at offset and
// returns the offset of what follows it in the buffer.
uint64_t append_mip_region(PodArray<VkBufferImageCopy>& regions, const Texture* texture, uint32_t mip, uint32_t layer,
                           uint64_t offset) {
    VkExtent2D extent = vk_mip_extent(texture->mWidth, texture->mHeight, mip);
    VkBufferImageCopy region = {};
    region.bufferOffset = offset;
    region.imageSubresource = color_layers(mip, layer);
    region.imageExtent = {extent.width, extent.height, 1};
    regions.push_back(region);
    // The returned offset advances by the byte size vk_format_byte_size reports for this extent,
    // so the next region starts right after this one.
    return offset + vk_format_byte_size(extent.width, extent.height, texture->mFormat);
}

void copy_regions_to_texture(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, Texture* texture,
                             const PodArray<VkBufferImageCopy>& regions) {
    vk_cmdb_flush_barriers(commandBuffer);
    // With no regions, no copy is recorded, but the texture still moves to GENERAL.
    if (!regions.empty())
        vkCmdCopyBufferToImage(commandBuffer->mCommandBuffer, buffer->mBuffer, texture->mImage,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, regions.size(), regions.data());
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_GENERAL);
}

void copy_image(CommandBuffer* commandBuffer, Texture* source, uint32_t sourceMip, Texture* destination, uint32_t destinationMip) {
    vk_cmdb_transition_texture(commandBuffer, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Both layout requests come before the single flush below, so the two transitions are recorded
    // together.
    vk_cmdb_transition_texture(commandBuffer, destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // The overlap: a smaller destination (a swap-chain image of a shrunken
    // window) takes what fits instead of being written past its extent.
    const VkExtent2D from = vk_mip_extent(source->mWidth, source->mHeight, sourceMip);
    const VkExtent2D to = vk_mip_extent(destination->mWidth, destination->mHeight, destinationMip);
    // For example, a 1920×1080 source copied into a 1280×720 destination copies 1280×720 texels
    // from the top-left corner.
    const VkExtent2D extent = {std::min(from.width, to.width), std::min(from.height, to.height)};
    VkImageCopy region = {};
    // Only layer 0 of each texture is copied.
    region.srcSubresource = color_layers(sourceMip, 0);
    region.dstSubresource = color_layers(destinationMip, 0);
    region.extent = {extent.width, extent.height, 1};
    vk_cmdb_flush_barriers(commandBuffer);
    vkCmdCopyImage(commandBuffer->mCommandBuffer, source->mImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination->mImage,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // Readers of the destination wait through a pending barrier; the source stays in
    // TRANSFER_SRC_OPTIMAL.
    vk_cmdb_add_texture_transfer_barrier(commandBuffer, destination);
}

void copy_to_buffer(CommandBuffer* commandBuffer, Texture* texture, GraphicsBuffer* buffer, const VkBufferImageCopy& region) {
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    vk_cmdb_flush_barriers(commandBuffer);
    vkCmdCopyImageToBuffer(commandBuffer->mCommandBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->mBuffer, 1,
                           &region);
}

}  // namespace

void vk_cmdb_copy_buffer_to_texture_mip(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                        Texture* texture, uint32_t mip) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, buffer, "cmdb_copy_buffer_to_texture_mip") ||
        vk_cmdb_resource_missing(commandBuffer, texture, "cmdb_copy_buffer_to_texture_mip"))
        return;
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    // The regions array is released when scope ends, which is after copy_regions_to_texture has
    // recorded the copy that reads it.
    LinearAllocatorScope scope(linear, LinearAllocatorScope::Plain);
    uint32_t layers = vk_texture_layer_count(texture);
    PodArray<VkBufferImageCopy> regions(linear);
    // Room for at least 10 regions is reserved even when the texture has fewer layers.
    regions.reserve(std::max(10u, layers));
    uint64_t offset = bufferOffset;
    // Layers are packed back to back: each region starts where the previous layer's mip ended.
    for (uint32_t layer = 0; layer < layers; ++layer) offset = append_mip_region(regions, texture, mip, layer, offset);
    copy_regions_to_texture(commandBuffer, buffer, texture, regions);
}

void vk_cmdb_copy_buffer_to_texture_all_mips(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                             Texture* texture) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, buffer, "cmdb_copy_buffer_to_texture_all_mips") ||
        vk_cmdb_resource_missing(commandBuffer, texture, "cmdb_copy_buffer_to_texture_all_mips"))
        return;
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    PodArray<VkBufferImageCopy> regions(linear);
    if (ETextureType(texture->mType) == ETextureType::Texture3D) {
        // The assertion does not stop the copy; a 3D texture with several mips still gets its mip
        // 0 at full depth.
        if (texture->mMipCount != 1) VORN_ASSERT_FAIL("Vulkan API: We only support single mip 3D textures.");
        VkBufferImageCopy region = {};
        region.bufferOffset = bufferOffset;
        region.imageSubresource = color_layers(0, 0);
        // One region covers every depth slice of mip 0.
        region.imageExtent = {texture->mWidth, texture->mHeight, texture->mDepthOrLayers};
        regions.push_back(region);
    } else {
        uint32_t layers = vk_texture_layer_count(texture);
        // Reserves exactly one region for each mip of each layer.
        regions.reserve(layers * texture->mMipCount);
        uint64_t offset = bufferOffset;
        for (uint32_t layer = 0; layer < layers; ++layer) {
            // Regions go in layer-major order. If vk_format_byte_size gives 256, 64 and 16 bytes
            // for mips 0 to 2, then mip 0 of layer 1 starts 336 bytes past bufferOffset.
            for (uint32_t mip = 0; mip < texture->mMipCount; ++mip) offset = append_mip_region(regions, texture, mip, layer, offset);
        }
    }
    copy_regions_to_texture(commandBuffer, buffer, texture, regions);
}

void vk_cmdb_copy_texture(CommandBuffer* commandBuffer, Texture* source, Texture* destination) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, source, "cmdb_copy_texture") ||
        vk_cmdb_resource_missing(commandBuffer, destination, "cmdb_copy_texture"))
        return;
    // Mip 0 to mip 0, clamped to the smaller extent by copy_image.
    copy_image(commandBuffer, source, 0, destination, 0);
}

void vk_cmdb_copy_texture_mip(CommandBuffer* commandBuffer, Texture* source, uint32_t sourceMip, Texture* destination,
                              uint32_t destinationMip) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, source, "cmdb_copy_texture_mip") ||
        vk_cmdb_resource_missing(commandBuffer, destination, "cmdb_copy_texture_mip"))
        return;
    copy_image(commandBuffer, source, sourceMip, destination, destinationMip);
}

void vk_cmdb_copy_texture_slice_to_buffer(CommandBuffer* commandBuffer, Texture* texture, uint32_t layer, GraphicsBuffer* buffer,
                                          uint64_t bufferOffset) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, texture, "cmdb_copy_texture_slice_to_buffer") ||
        vk_cmdb_resource_missing(commandBuffer, buffer, "cmdb_copy_texture_slice_to_buffer"))
        return;
    VkBufferImageCopy region = {};
    region.bufferOffset = bufferOffset;
    region.imageSubresource = color_layers(0, layer);
    // The full mip-0 extent of one layer, with tight rows because the row length stays 0.
    region.imageExtent = {texture->mWidth, texture->mHeight, 1};
    copy_to_buffer(commandBuffer, texture, buffer, region);
}

void vk_cmdb_copy_texture_region_to_buffer(CommandBuffer* commandBuffer, Texture* texture, uint32_t layer, const int2* offset,
                                           const uint2* size, GraphicsBuffer* buffer, uint64_t bufferOffset, uint32_t rowLength) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (vk_cmdb_resource_missing(commandBuffer, texture, "cmdb_copy_texture_region_to_buffer") ||
        vk_cmdb_resource_missing(commandBuffer, buffer, "cmdb_copy_texture_region_to_buffer"))
        return;
    VkBufferImageCopy region = {};
    region.bufferOffset = bufferOffset;
    region.bufferRowLength = rowLength;
    // Row length and image height are set together. With rowLength 0, both are 0, which Vulkan
    // reads as packed tightly at the region's extent. With rowLength 256 and a 100×50 size, rows
    // lie 256 texels apart.
    region.bufferImageHeight = rowLength != 0 ? size->y : 0;
    region.imageSubresource = color_layers(0, layer);
    // The rectangle starts at the given texel offset in the single layer, at depth 0.
    region.imageOffset = {offset->x, offset->y, 0};
    region.imageExtent = {size->x, size->y, 1};
    copy_to_buffer(commandBuffer, texture, buffer, region);
}

}  // namespace vorn
