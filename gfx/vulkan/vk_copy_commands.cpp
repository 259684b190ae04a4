#include "gfx/vulkan/vk_copy_commands.h"

#include <algorithm>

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
    VkExtent2D extent = vk_mip_extent(texture->mWidth, texture->mHeight, mip);
    if (vk_is_video_format(texture->mFormat)) {
        VkBufferImageCopy luma = {};
        luma.bufferOffset = bufferOffset;
        luma.bufferRowLength = extent.width;
        luma.bufferImageHeight = extent.height;
        luma.imageSubresource = {VK_IMAGE_ASPECT_PLANE_0_BIT, mip, layer, 1};
        luma.imageExtent = {extent.width, extent.height, 1};
        VkBufferImageCopy chroma = luma;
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
    region.imageSubresource = {aspect == VK_IMAGE_ASPECT_COLOR_BIT ? aspect : VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT), mip,
                               layer, 1};
    bool volume = wholeDepth && ETextureType(texture->mType) == ETextureType::Texture3D;
    region.imageExtent = {extent.width, extent.height, volume ? std::max(1u, texture->mDepthOrLayers >> mip) : 1u};
    regions[0] = region;
    return 1;
}

}  // namespace

VkExtent2D vk_mip_extent(uint32_t width, uint32_t height, uint32_t mip) {
    return {std::max(1u, width >> mip), std::max(1u, height >> mip)};
}

void vk_cmdb_upload_constant_buffer(CommandBuffer* commandBuffer, ConstantBuffer* constantBuffer) {
    GraphicsBuffer* staging = constantBuffer->mStaging[constantBuffer->mStagingIndex];
    if (staging == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: Only staged constant buffers are uploaded.");
        return;
    }
    vk_cmdb_flush_barriers(commandBuffer);
    VkBufferCopy region = {0, 0, constantBuffer->mSize};
    vkCmdCopyBuffer(commandBuffer->mCommandBuffer, staging->mBuffer, constantBuffer->mBuffer->mBuffer, 1, &region);

    VkBufferMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = constantBuffer->mBuffer->mBuffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    vk_cmdb_add_buffer_barrier(commandBuffer, barrier);
}

void vk_cmdb_copy_buffer(CommandBuffer* commandBuffer, GraphicsBuffer* source, uint64_t sourceOffset,
                         GraphicsBuffer* destination, uint64_t destinationOffset, uint64_t size) {
    size = std::min({size, destination->mSize, source->mSize});
    vk_cmdb_flush_barriers(commandBuffer);
    VkBufferCopy region = {sourceOffset, destinationOffset, size};
    vkCmdCopyBuffer(commandBuffer->mCommandBuffer, source->mBuffer, destination->mBuffer, 1, &region);
    vk_cmdb_add_transfer_barrier(commandBuffer, destination);
}

void vk_cmdb_copy_buffer_to_texture(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, uint64_t bufferOffset,
                                    Texture* texture, uint32_t layer, uint32_t mip) {
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy regions[2];
    uint32_t count = image_regions(texture, bufferOffset, layer, mip, false, regions);
    vk_cmdb_flush_barriers(commandBuffer);
    vkCmdCopyBufferToImage(commandBuffer->mCommandBuffer, buffer->mBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           count, regions);
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_GENERAL);
}

void vk_cmdb_copy_texture_to_buffer(CommandBuffer* commandBuffer, Texture* texture, uint32_t layer, uint32_t mip,
                                    GraphicsBuffer* buffer, uint64_t bufferOffset) {
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy regions[2];
    uint32_t count = image_regions(texture, bufferOffset, layer, mip, true, regions);
    vk_cmdb_flush_barriers(commandBuffer);
    vkCmdCopyImageToBuffer(commandBuffer->mCommandBuffer, texture->mImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->mBuffer,
                           count, regions);
}

}  // namespace vorn
