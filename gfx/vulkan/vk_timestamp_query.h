#pragma once
// GPU time between two points of a recording: a pool of two timestamps, the
// first written at the top of the pipe, the second at the bottom.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

struct TimestampQuery {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    VkQueryPool mPool = VK_NULL_HANDLE;  // query 0 begin, query 1 end
    // The end timestamp was recorded and has not been read yet.
    bool mEnded = false;
    // The valid bits of the queue family that wrote the timestamps (the
    // video queue's may differ from the graphics queue's).
    uint32_t mValidBits = 0;
};

// Never null but for want of memory; a pool the driver refuses is logged and
// left null, and reads then give zeros.
TimestampQuery* vk_create_timestamp_query(GraphicsDevice* device);
void vk_destroy_timestamp_query(TimestampQuery* query);
void vk_cmdb_begin_timestamp_query(CommandBuffer* commandBuffer, TimestampQuery* query);
void vk_cmdb_end_timestamp_query(CommandBuffer* commandBuffer, TimestampQuery* query);
// After the recording was submitted and waited for: both ticks and the time
// between them in microseconds. Zeros until an end timestamp is recorded, and
// again once read; zeros on a lost device, and for a command buffer whose
// queue family writes no timestamps (which records none).
void vk_get_timestamp_query_results(TimestampQuery* query, uint64_t* outBegin, uint64_t* outEnd, uint64_t* outDuration);

// (end - begin) ticks in whole microseconds, at periodNs nanoseconds per tick,
// of timestamps that count their low validBits (64 for all).
uint64_t vk_timestamp_duration_us(uint64_t begin, uint64_t end, float periodNs, uint32_t validBits = 64);

}  // namespace vorn
