#include "emulators/vulkan_layer/video/video_recording.h"

#include <cstring>
#include <string>
#include <string_view>

#include "emulators/vulkan_layer/video/video_capabilities.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_diagnostics.h"
#include "emulators/vulkan_layer/video/video_resources.h"

namespace vorn::vulkan_layer {

namespace {

PFN_vkVoidFunction load_command(PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkDevice device, const char* name, const char* alias) {
    PFN_vkVoidFunction function = getDeviceProcAddr(device, name);
    return function == nullptr && alias != nullptr ? getDeviceProcAddr(device, alias) : function;
}

}  // namespace

void load_recording_dispatch(PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkDevice device, RecordingDispatch* dispatch) {
#define VORN_VIDEO_RECORDING_LOAD(Name, name, alias, params, args)                                              \
    dispatch->Name = reinterpret_cast<PFN_vk##Name>(load_command(getDeviceProcAddr, device, name, alias));
    VORN_VIDEO_RECORDING_COMMANDS(VORN_VIDEO_RECORDING_LOAD)
#undef VORN_VIDEO_RECORDING_LOAD
}

bool records_video(VideoDevice* video, VkCommandBuffer commandBuffer) {
    auto pool = video->commandBufferPools.find(commandBuffer);
    return pool != video->commandBufferPools.end() && video->segmentPools.count(pool->second) != 0;
}

VkCommandBuffer start_segment(VideoDevice* video, VkCommandBuffer commandBuffer) {
    if (!records_video(video, commandBuffer)) return VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo allocate = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = video->segmentPools[video->commandBufferPools[commandBuffer]];
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    VkCommandBuffer segment = VK_NULL_HANDLE;
    if (video->next.AllocateCommandBuffers(video->device, &allocate, &segment) != VK_SUCCESS) return VK_NULL_HANDLE;
    // The loader never saw the segment: it gets the device's dispatch data here.
    if (video->setDeviceLoaderData(video->device, segment) != VK_SUCCESS) {
        video->next.FreeCommandBuffers(video->device, allocate.commandPool, 1, &segment);
        return VK_NULL_HANDLE;
    }
    CommandBufferVideo& recording = video->command_buffer(commandBuffer);
    VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = recording.beginFlags;
    if (video->next.BeginCommandBuffer(segment, &begin) != VK_SUCCESS) {
        video->next.FreeCommandBuffers(video->device, allocate.commandPool, 1, &segment);
        return VK_NULL_HANDLE;
    }
    recording.segments.push_back(segment);
    return segment;
}

namespace {

// Copies, fills and updates need a queue family with transfers (or graphics or compute).
constexpr bool transfers(std::string_view name) {
    return name.starts_with("vkCmdCopy") || name.starts_with("vkCmdFill") || name.starts_with("vkCmdUpdate");
}

// A transfer recorded into a command buffer of the emulated family when the
// family runs none.
void check_transfer(VideoDevice* video, VkCommandBuffer commandBuffer, const char* name) {
    if ((video_encode_limits().queueFlags & VK_QUEUE_TRANSFER_BIT) != 0) return;
    bool emulatedFamily = false;
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        emulatedFamily = records_video(video, commandBuffer);
    }
    if (emulatedFamily)
        report_usage_error((std::string("VUID-") + name + "-commandBuffer-cmdpool").c_str(),
                           "%s recorded for the video encode queue family, which runs no transfers.", name);
}

#define VORN_VIDEO_RECORDING_REDIRECT(Name, name, alias, params, args) \
    VKAPI_ATTR void VKAPI_CALL Name params {                          \
        VideoDevice* video = find_video_device(cb);                   \
        if constexpr (transfers(name)) check_transfer(video, cb, name); \
        cb = video->recording_target(cb);                             \
        video->recording.Name args;                                   \
    }
VORN_VIDEO_RECORDING_COMMANDS(VORN_VIDEO_RECORDING_REDIRECT)
#undef VORN_VIDEO_RECORDING_REDIRECT

VKAPI_ATTR VkResult VKAPI_CALL CreateCommandPool(VkDevice device, const VkCommandPoolCreateInfo* info,
                                                 const VkAllocationCallbacks* allocator, VkCommandPool* pool) {
    VideoDevice* video = find_video_device(device);
    VkCommandPoolCreateInfo driverInfo = *info;
    driverInfo.queueFamilyIndex = driver_queue_family(*video, info->queueFamilyIndex);
    VkResult result = video->next.CreateCommandPool(device, &driverInfo, allocator, pool);
    if (result != VK_SUCCESS || info->queueFamilyIndex != video->emulatedFamily) return result;
    // The segments' pool: reset with the application's pool, and their
    // command buffers one by one when the application's are.
    VkCommandPoolCreateInfo segmentInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    segmentInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    segmentInfo.queueFamilyIndex = 0;
    VkCommandPool segmentPool = VK_NULL_HANDLE;
    result = video->next.CreateCommandPool(device, &segmentInfo, nullptr, &segmentPool);
    if (result != VK_SUCCESS) {
        video->next.DestroyCommandPool(device, *pool, allocator);
        *pool = VK_NULL_HANDLE;
        return result;
    }
    std::lock_guard<std::mutex> lock(video->mutex);
    video->segmentPools[*pool] = segmentPool;
    return VK_SUCCESS;
}

// Forgets what the pool's command buffers recorded (and with a destroyed
// pool, the command buffers themselves and the segments' pool).
void forget_pool(VideoDevice* video, VkCommandPool pool, bool destroyed) {
    std::lock_guard<std::mutex> lock(video->mutex);
    for (auto it = video->commandBufferPools.begin(); it != video->commandBufferPools.end();) {
        if (it->second != pool) {
            ++it;
            continue;
        }
        video->forget_command_buffer(it->first);
        it = destroyed ? video->commandBufferPools.erase(it) : std::next(it);
    }
    auto segmentPool = video->segmentPools.find(pool);
    if (destroyed && segmentPool != video->segmentPools.end()) {
        video->next.DestroyCommandPool(video->device, segmentPool->second, nullptr);
        video->segmentPools.erase(segmentPool);
    }
}

VKAPI_ATTR void VKAPI_CALL DestroyCommandPool(VkDevice device, VkCommandPool pool, const VkAllocationCallbacks* allocator) {
    VideoDevice* video = find_video_device(device);
    if (pool != VK_NULL_HANDLE) forget_pool(video, pool, true);
    video->next.DestroyCommandPool(device, pool, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL ResetCommandPool(VkDevice device, VkCommandPool pool, VkCommandPoolResetFlags flags) {
    VideoDevice* video = find_video_device(device);
    forget_pool(video, pool, false);
    return video->next.ResetCommandPool(device, pool, flags);
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* info,
                                                      VkCommandBuffer* commandBuffers) {
    VideoDevice* video = find_video_device(device);
    const VkResult result = video->next.AllocateCommandBuffers(device, info, commandBuffers);
    if (result != VK_SUCCESS) return result;
    std::lock_guard<std::mutex> lock(video->mutex);
    for (uint32_t i = 0; i < info->commandBufferCount; ++i) video->commandBufferPools[commandBuffers[i]] = info->commandPool;
    return result;
}

VKAPI_ATTR void VKAPI_CALL FreeCommandBuffers(VkDevice device, VkCommandPool pool, uint32_t count, const VkCommandBuffer* commandBuffers) {
    VideoDevice* video = find_video_device(device);
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        for (uint32_t i = 0; i < count; ++i) {
            video->forget_command_buffer(commandBuffers[i]);
            video->commandBufferPools.erase(commandBuffers[i]);
        }
    }
    video->next.FreeCommandBuffers(device, pool, count, commandBuffers);
}

VKAPI_ATTR VkResult VKAPI_CALL BeginCommandBuffer(VkCommandBuffer commandBuffer, const VkCommandBufferBeginInfo* info) {
    VideoDevice* video = find_video_device(commandBuffer);
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        video->forget_command_buffer(commandBuffer);
        if (records_video(video, commandBuffer)) video->command_buffer(commandBuffer).beginFlags = info->flags;
    }
    return video->next.BeginCommandBuffer(commandBuffer, info);
}

VKAPI_ATTR VkResult VKAPI_CALL EndCommandBuffer(VkCommandBuffer commandBuffer) {
    VideoDevice* video = find_video_device(commandBuffer);
    VkResult result = VK_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        auto it = video->commandBuffers.find(commandBuffer);
        if (it != video->commandBuffers.end())
            for (VkCommandBuffer segment : it->second.segments) {
                const VkResult ended = video->next.EndCommandBuffer(segment);
                if (result == VK_SUCCESS) result = ended;
            }
    }
    const VkResult ended = video->next.EndCommandBuffer(commandBuffer);
    return result == VK_SUCCESS ? ended : result;
}

VKAPI_ATTR VkResult VKAPI_CALL ResetCommandBuffer(VkCommandBuffer commandBuffer, VkCommandBufferResetFlags flags) {
    VideoDevice* video = find_video_device(commandBuffer);
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        video->forget_command_buffer(commandBuffer);
    }
    return video->next.ResetCommandBuffer(commandBuffer, flags);
}

const LayerFunction kFunctions[] = {
    {"vkCreateCommandPool", reinterpret_cast<PFN_vkVoidFunction>(&CreateCommandPool)},
    {"vkDestroyCommandPool", reinterpret_cast<PFN_vkVoidFunction>(&DestroyCommandPool)},
    {"vkResetCommandPool", reinterpret_cast<PFN_vkVoidFunction>(&ResetCommandPool)},
    {"vkAllocateCommandBuffers", reinterpret_cast<PFN_vkVoidFunction>(&AllocateCommandBuffers)},
    {"vkFreeCommandBuffers", reinterpret_cast<PFN_vkVoidFunction>(&FreeCommandBuffers)},
    {"vkBeginCommandBuffer", reinterpret_cast<PFN_vkVoidFunction>(&BeginCommandBuffer)},
    {"vkEndCommandBuffer", reinterpret_cast<PFN_vkVoidFunction>(&EndCommandBuffer)},
    {"vkResetCommandBuffer", reinterpret_cast<PFN_vkVoidFunction>(&ResetCommandBuffer)},
};

}  // namespace

namespace {

bool names(const char* name, const char* text, const char* alias) {
    return std::strcmp(name, text) == 0 || (alias != nullptr && std::strcmp(name, alias) == 0);
}

}  // namespace

PFN_vkVoidFunction find_recording_command(const RecordingDispatch& dispatch, const char* name) {
#define VORN_VIDEO_RECORDING_FIND(Name, text, alias, params, args) \
    if (names(name, text, alias)) return dispatch.Name != nullptr ? reinterpret_cast<PFN_vkVoidFunction>(&Name) : nullptr;
    VORN_VIDEO_RECORDING_COMMANDS(VORN_VIDEO_RECORDING_FIND)
#undef VORN_VIDEO_RECORDING_FIND
    return nullptr;
}

const LayerFunction* video_recording_functions(uint32_t* count) {
    *count = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
    return kFunctions;
}

}  // namespace vorn::vulkan_layer
