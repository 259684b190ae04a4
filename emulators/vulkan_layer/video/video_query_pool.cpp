#include "emulators/vulkan_layer/video/video_query_pool.h"

#include <algorithm>
#include <cstring>

#include "emulators/vulkan_layer/video/video_capabilities.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_diagnostics.h"

namespace vorn::vulkan_layer {

void reset_queries(QueryPoolState* pool, uint32_t first, uint32_t count) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    for (uint32_t i = first; i < first + count && i < pool->queries.size(); ++i) pool->queries[i] = QueryPoolState::Query();
}

void complete_query(QueryPoolState* pool, uint32_t index, int32_t status, uint64_t bytes, bool overrides) {
    std::lock_guard<std::mutex> lock(pool->mutex);
    if (index >= pool->queries.size()) return;
    QueryPoolState::Query& query = pool->queries[index];
    query.available = true;
    query.status = status;
    query.offset = 0;
    query.bytes = status == VK_QUERY_RESULT_STATUS_COMPLETE_KHR ? bytes : 0;
    query.overrides = overrides;
}

namespace {

bool is_video_query(VkQueryType type) {
    return type == VK_QUERY_TYPE_VIDEO_ENCODE_FEEDBACK_KHR || type == VK_QUERY_TYPE_RESULT_STATUS_ONLY_KHR;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateQueryPool(VkDevice device, const VkQueryPoolCreateInfo* info,
                                               const VkAllocationCallbacks* allocator, VkQueryPool* pool) {
    VideoDevice* video = find_video_device(device);
    if (!is_video_query(info->queryType)) return video->next.CreateQueryPool(device, info, allocator, pool);
    const VkResult profile = check_video_profile(
        static_cast<const VkVideoProfileInfoKHR*>(find_in_chain(info->pNext, VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR)));
    if (profile != VK_SUCCESS) return profile;
    auto state = std::make_unique<QueryPoolState>();
    state->type = info->queryType;
    state->feedback = 0;
    if (info->queryType == VK_QUERY_TYPE_VIDEO_ENCODE_FEEDBACK_KHR) {
        auto* feedback = static_cast<const VkQueryPoolVideoEncodeFeedbackCreateInfoKHR*>(
            find_in_chain(info->pNext, VK_STRUCTURE_TYPE_QUERY_POOL_VIDEO_ENCODE_FEEDBACK_CREATE_INFO_KHR));
        if (feedback == nullptr || (feedback->encodeFeedbackFlags & ~video_encode_limits().feedbackFlags) != 0)
            return VK_ERROR_INITIALIZATION_FAILED;
        state->feedback = feedback->encodeFeedbackFlags;
    }
    state->queries.resize(info->queryCount);
    *pool = reinterpret_cast<VkQueryPool>(state.get());
    std::lock_guard<std::mutex> lock(video->mutex);
    video->queryPools.emplace(*pool, std::move(state));
    count_video_object(EVideoCounter::QueryPools, 1);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyQueryPool(VkDevice device, VkQueryPool pool, const VkAllocationCallbacks* allocator) {
    VideoDevice* video = find_video_device(device);
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        if (video->queryPools.erase(pool) != 0) {
            count_video_object(EVideoCounter::QueryPools, -1);
            return;
        }
    }
    video->next.DestroyQueryPool(device, pool, allocator);
}

QueryPoolState* layer_pool(VideoDevice* video, VkQueryPool pool) {
    std::lock_guard<std::mutex> lock(video->mutex);
    return video->find_query_pool(pool);
}

VKAPI_ATTR void VKAPI_CALL CmdResetQueryPool(VkCommandBuffer commandBuffer, VkQueryPool pool, uint32_t first, uint32_t count) {
    VideoDevice* video = find_video_device(commandBuffer);
    QueryPoolState* state = layer_pool(video, pool);
    if (state == nullptr) return video->next.CmdResetQueryPool(video->recording_target(commandBuffer), pool, first, count);
    // Resets run in submission order with the encodes that write the queries.
    auto job = std::make_unique<VideoJob>();
    job->kind = VideoJob::EKind::ResetQueries;
    job->queryPool = state;
    job->firstQuery = first;
    job->queryCount = count;
    std::lock_guard<std::mutex> lock(video->mutex);
    CommandBufferVideo& recording = video->command_buffer(commandBuffer);
    job->segment = uint32_t(recording.segments.size());
    recording.jobs.push_back(std::move(job));
}

VKAPI_ATTR void VKAPI_CALL ResetQueryPool(VkDevice device, VkQueryPool pool, uint32_t first, uint32_t count) {
    VideoDevice* video = find_video_device(device);
    if (QueryPoolState* state = layer_pool(video, pool)) return reset_queries(state, first, count);
    if (video->next.ResetQueryPool != nullptr) video->next.ResetQueryPool(device, pool, first, count);
}

VKAPI_ATTR void VKAPI_CALL CmdBeginQuery(VkCommandBuffer commandBuffer, VkQueryPool pool, uint32_t query, VkQueryControlFlags flags) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::unique_lock<std::mutex> lock(video->mutex);
    QueryPoolState* state = video->find_query_pool(pool);
    if (state == nullptr) {
        const VkCommandBuffer target = video->recording_target_locked(commandBuffer);
        lock.unlock();
        return video->next.CmdBeginQuery(target, pool, query, flags);
    }
    CommandBufferVideo& recording = video->command_buffer(commandBuffer);
    recording.activeQueryPool = state;
    recording.activeQuery = query;
}

VKAPI_ATTR void VKAPI_CALL CmdEndQuery(VkCommandBuffer commandBuffer, VkQueryPool pool, uint32_t query) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::unique_lock<std::mutex> lock(video->mutex);
    if (video->find_query_pool(pool) == nullptr) {
        const VkCommandBuffer target = video->recording_target_locked(commandBuffer);
        lock.unlock();
        return video->next.CmdEndQuery(target, pool, query);
    }
    video->command_buffer(commandBuffer).activeQueryPool = nullptr;
}

void write_value(uint8_t* target, bool wide, uint64_t value) {
    if (wide) {
        std::memcpy(target, &value, 8);
    } else {
        const uint32_t narrow = uint32_t(value);
        std::memcpy(target, &narrow, 4);
    }
}

VKAPI_ATTR VkResult VKAPI_CALL GetQueryPoolResults(VkDevice device, VkQueryPool pool, uint32_t first, uint32_t count,
                                                   size_t dataSize, void* data, VkDeviceSize stride, VkQueryResultFlags flags) {
    VideoDevice* video = find_video_device(device);
    QueryPoolState* state = layer_pool(video, pool);
    if (state == nullptr) return video->next.GetQueryPoolResults(device, pool, first, count, dataSize, data, stride, flags);

    const bool wide = (flags & VK_QUERY_RESULT_64_BIT) != 0;
    const size_t valueSize = wide ? 8 : 4;
    // Feedback values in the order of their flag bits, then status or availability.
    uint32_t valueCount = 0;
    for (uint32_t bit = 1; bit != 0 && bit <= state->feedback; bit <<= 1) valueCount += (state->feedback & bit) != 0 ? 1 : 0;
    const bool withStatus = (flags & VK_QUERY_RESULT_WITH_STATUS_BIT_KHR) != 0;
    const bool withAvailability = (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) != 0;
    const size_t resultSize = valueSize * (valueCount + (withStatus ? 1 : 0) + (withAvailability ? 1 : 0));

    VkResult result = VK_SUCCESS;
    std::lock_guard<std::mutex> lock(state->mutex);
    for (uint32_t i = 0; i < count && first + i < state->queries.size(); ++i) {
        if (stride * i + resultSize > dataSize) return VK_ERROR_UNKNOWN;
        const QueryPoolState::Query* query = &state->queries[first + i];
        // Waiting changes nothing: an unavailable query was never submitted.
        uint8_t* target = static_cast<uint8_t*>(data) + stride * i;
        const bool write = query->available || (flags & VK_QUERY_RESULT_PARTIAL_BIT) != 0;
        if (!query->available) result = VK_NOT_READY;
        size_t at = 0;
        for (uint32_t bit = 1; bit != 0 && bit <= state->feedback; bit <<= 1) {
            if ((state->feedback & bit) == 0) continue;
            uint64_t value = 0;
            if (bit == VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BUFFER_OFFSET_BIT_KHR) value = query->offset;
            if (bit == VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR) value = query->bytes;
            if (bit == VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_HAS_OVERRIDES_BIT_KHR) value = query->overrides ? 1 : 0;
            if (write) write_value(target + at, wide, value);
            at += valueSize;
        }
        // The status is a signed value; unavailable queries report NOT_READY (0).
        if (withStatus) write_value(target + at, wide, uint64_t(int64_t(query->available ? query->status : 0)));
        if (withAvailability) write_value(target + at, wide, query->available ? 1 : 0);
    }
    return result;
}

const LayerFunction kFunctions[] = {
    {"vkCreateQueryPool", reinterpret_cast<PFN_vkVoidFunction>(&CreateQueryPool)},
    {"vkDestroyQueryPool", reinterpret_cast<PFN_vkVoidFunction>(&DestroyQueryPool)},
    {"vkCmdResetQueryPool", reinterpret_cast<PFN_vkVoidFunction>(&CmdResetQueryPool)},
    {"vkResetQueryPool", reinterpret_cast<PFN_vkVoidFunction>(&ResetQueryPool)},
    {"vkResetQueryPoolEXT", reinterpret_cast<PFN_vkVoidFunction>(&ResetQueryPool)},
    {"vkCmdBeginQuery", reinterpret_cast<PFN_vkVoidFunction>(&CmdBeginQuery)},
    {"vkCmdEndQuery", reinterpret_cast<PFN_vkVoidFunction>(&CmdEndQuery)},
    {"vkGetQueryPoolResults", reinterpret_cast<PFN_vkVoidFunction>(&GetQueryPoolResults)},
};

}  // namespace

const LayerFunction* video_query_pool_functions(uint32_t* count) {
    *count = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
    return kFunctions;
}

}  // namespace vorn::vulkan_layer
