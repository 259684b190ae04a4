/*
 * Measures GPU time between two points of a command buffer with a two-slot timestamp query pool.
 * The begin call resets both slots and writes slot 0 at top of pipe. The end call writes slot 1 at
 * bottom of pipe, records the queue family's valid timestamp bits and registers the query with the
 * command buffer. vk_get_timestamp_query_results then waits for both values and turns their
 * difference into microseconds. mEnded links the calls, so each end allows exactly one read.
 */
#include "gfx/vulkan/vk_timestamp_query.h"

#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_command_buffer.h"

namespace vorn {

TimestampQuery* vk_create_timestamp_query(GraphicsDevice* device) {
    Allocator* allocator = get_graphics_allocator();
    TimestampQuery* query = vk_new_record<TimestampQuery>(allocator, "timestamp query");
    if (query == nullptr) return nullptr;
    query->mOwner = allocator;
    query->mDevice = device;
    VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = 2;
    if (!vk_check(vkCreateQueryPool(device->mDevice, &info, vk_allocation_callbacks(), &query->mPool),
                  "Vulkan API: Failed to create time query."))
        query->mPool = VK_NULL_HANDLE;
    return query;
}

void vk_destroy_timestamp_query(TimestampQuery* query) {
    if (query->mPool != VK_NULL_HANDLE) vkDestroyQueryPool(query->mDevice->mDevice, query->mPool, vk_allocation_callbacks());
    make_delete(query->mOwner, query);
}

namespace {

uint32_t timestamp_bits(const CommandBuffer* commandBuffer) {
    const GraphicsDevice* device = commandBuffer->mDevice;
    // Video encode buffers run on the video queue, whose family may give a different number of
    // valid bits, or 0 for no timestamps.
    return commandBuffer->mType == ECommandBufferType::VideoEncode ? device->mVideoTimestampBits : device->mGraphicsTimestampBits;
}

}  // namespace

void vk_cmdb_begin_timestamp_query(CommandBuffer* commandBuffer, TimestampQuery* query) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    // Cleared first, so a skipped write cannot leave an earlier end looking readable.
    query->mEnded = false;
    // A queue family without timestamps may not be asked to write one.
    if (query->mPool == VK_NULL_HANDLE || timestamp_bits(commandBuffer) == 0) return;
    // Reset in the same command buffer before the write, since a query must be reset before each
    // use.
    vkCmdResetQueryPool(commandBuffer->mCommandBuffer, query->mPool, 0, 2);
    vkCmdWriteTimestamp(commandBuffer->mCommandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, query->mPool, 0);
}

void vk_cmdb_end_timestamp_query(CommandBuffer* commandBuffer, TimestampQuery* query) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (query->mPool == VK_NULL_HANDLE || timestamp_bits(commandBuffer) == 0) return;
    vkCmdWriteTimestamp(commandBuffer->mCommandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query->mPool, 1);
    query->mEnded = true;
    query->mValidBits = timestamp_bits(commandBuffer);
    // Read only once the recording ran: a query never written is never available.
    vk_cmdb_note_ended_query(commandBuffer, query);
}

uint64_t vk_timestamp_duration_us(uint64_t begin, uint64_t end, float periodNs, uint32_t validBits) {
    // Only the low validBits of a timestamp count: the ticks between two wrap there.
    const uint64_t mask = validBits >= 64 ? ~uint64_t(0) : (uint64_t(1) << validBits) - 1;
    // E.g. with 36 valid bits, begin 2^36 − 10 and end 5, the masked difference is 15 ticks; at
    // periodNs 1.0 that is 15 ns, which the integer divide turns into 0 µs.
    double nanoseconds = double((end - begin) & mask) * double(periodNs);
    return uint64_t(nanoseconds) / 1000;
}

void vk_get_timestamp_query_results(TimestampQuery* query, uint64_t* outBegin, uint64_t* outEnd, uint64_t* outDuration) {
    *outBegin = 0;
    *outEnd = 0;
    *outDuration = 0;
    if (!query->mEnded) return;
    query->mEnded = false;
    // The timestamps of a lost device were never written, and waiting for them
    // could last for ever.
    GraphicsDevice* device = query->mDevice;
    if (vk_is_device_lost(device)) return;
    uint64_t ticks[2] = {};
    const VkResult result = vkGetQueryPoolResults(device->mDevice, query->mPool, 0, 2, sizeof(ticks), ticks, sizeof(uint64_t),
                                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    if (vk_note_device_loss(device, result, "vkGetQueryPoolResults")) return;
    vk_check(result, "Vulkan API: Failed to retrieve timestamps.");
    *outBegin = ticks[0];
    *outEnd = ticks[1];
    *outDuration = vk_timestamp_duration_us(ticks[0], ticks[1], device->mTimestampPeriod, query->mValidBits);
}

}  // namespace vorn
