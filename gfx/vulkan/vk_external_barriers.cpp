#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"

namespace vorn {

namespace {

// Everything on this queue that may use the buffer: shaders and copies.
VkPipelineStageFlags2 using_stages(const CommandBuffer* commandBuffer) {
    return vk_shader_stages(commandBuffer->mDevice) | VK_PIPELINE_STAGE_2_TRANSFER_BIT;
}

// The family on this side of a transfer: a buffer made concurrent across the
// device's families names only the external side; an exclusive one names
// the family of the queue the command buffer runs on.
uint32_t own_family(const CommandBuffer* commandBuffer) {
    const GraphicsDevice* device = commandBuffer->mDevice;
    if (device->mSharedFamilies.count >= 2) return VK_QUEUE_FAMILY_IGNORED;
    return commandBuffer->mType == ECommandBufferType::VideoEncode ? device->mVideoFamily : device->mGraphicsFamily;
}

VkBufferMemoryBarrier2 ownership_barrier(const GraphicsBuffer* buffer) {
    VkBufferMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
    barrier.buffer = buffer->mBuffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    return barrier;
}

}  // namespace

void vk_cmdb_acquire_external_buffer(CommandBuffer* commandBuffer, GraphicsBuffer* buffer) {
    if (!has_any_flag(buffer->mFlags, EBufferFlags::Exportable)) return;
    // The acquire's first scope is the other API's release; here it waits for nothing.
    VkBufferMemoryBarrier2 barrier = ownership_barrier(buffer);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
    barrier.srcAccessMask = VK_ACCESS_2_NONE;
    barrier.dstStageMask = using_stages(commandBuffer);
    barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_READ_BIT |
                            VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_EXTERNAL;
    barrier.dstQueueFamilyIndex = own_family(commandBuffer);
    vk_cmdb_add_buffer_barrier(commandBuffer, barrier);
}

void vk_cmdb_release_external_buffer(CommandBuffer* commandBuffer, GraphicsBuffer* buffer) {
    if (!has_any_flag(buffer->mFlags, EBufferFlags::Exportable)) return;
    // The release's second scope is the other API's acquire; here nothing waits.
    VkBufferMemoryBarrier2 barrier = ownership_barrier(buffer);
    barrier.srcStageMask = using_stages(commandBuffer);
    barrier.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_NONE;
    barrier.dstAccessMask = VK_ACCESS_2_NONE;
    barrier.srcQueueFamilyIndex = own_family(commandBuffer);
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_EXTERNAL;
    vk_cmdb_add_buffer_barrier(commandBuffer, barrier);
}

}  // namespace vorn
