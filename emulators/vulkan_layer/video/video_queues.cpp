#include "emulators/vulkan_layer/video/video_queues.h"

#include <vector>

#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_resources.h"
#include "emulators/vulkan_layer/video/video_worker.h"

namespace vorn::vulkan_layer {

namespace {

VKAPI_ATTR void VKAPI_CALL GetDeviceQueue(VkDevice device, uint32_t family, uint32_t index, VkQueue* queue) {
    VideoDevice* video = find_video_device(device);
    // One queue stands for the emulated family's queue: the engine submits
    // and waits, so nothing needs a second.
    if (family == video->emulatedFamily) return video->next.GetDeviceQueue(device, 0, 0, queue);
    video->next.GetDeviceQueue(device, family, index, queue);
}

VKAPI_ATTR void VKAPI_CALL GetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2* info, VkQueue* queue) {
    VideoDevice* video = find_video_device(device);
    VkDeviceQueueInfo2 driverInfo = *info;
    if (info->queueFamilyIndex == video->emulatedFamily) {
        driverInfo.queueFamilyIndex = 0;
        driverInfo.queueIndex = 0;
    }
    video->next.GetDeviceQueue2(device, &driverInfo, queue);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateCommandPool(VkDevice device, const VkCommandPoolCreateInfo* info,
                                                 const VkAllocationCallbacks* allocator, VkCommandPool* pool) {
    VideoDevice* video = find_video_device(device);
    VkCommandPoolCreateInfo driverInfo = *info;
    driverInfo.queueFamilyIndex = driver_queue_family(*video, info->queueFamilyIndex);
    return video->next.CreateCommandPool(device, &driverInfo, allocator, pool);
}

// Forgets what the pool's command buffers recorded (and with a destroyed or
// freed pool, the command buffers themselves).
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

void forget_recording(VkCommandBuffer commandBuffer) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::lock_guard<std::mutex> lock(video->mutex);
    video->forget_command_buffer(commandBuffer);
}

VKAPI_ATTR VkResult VKAPI_CALL BeginCommandBuffer(VkCommandBuffer commandBuffer, const VkCommandBufferBeginInfo* info) {
    forget_recording(commandBuffer);
    return find_video_device(commandBuffer)->next.BeginCommandBuffer(commandBuffer, info);
}

VKAPI_ATTR VkResult VKAPI_CALL ResetCommandBuffer(VkCommandBuffer commandBuffer, VkCommandBufferResetFlags flags) {
    forget_recording(commandBuffer);
    return find_video_device(commandBuffer)->next.ResetCommandBuffer(commandBuffer, flags);
}

// The video work of the command buffers, in submission order; the events of
// encodes are reset for this run.
void collect_work(VideoDevice* video, const VkCommandBuffer* commandBuffers, uint32_t count,
                  std::vector<std::shared_ptr<VideoJob>>* work) {
    std::lock_guard<std::mutex> lock(video->mutex);
    for (uint32_t i = 0; i < count; ++i) {
        auto it = video->commandBuffers.find(commandBuffers[i]);
        if (it == video->commandBuffers.end()) continue;
        for (const std::shared_ptr<VideoJob>& job : it->second.jobs) {
            if (job->kind == VideoJob::EKind::Encode && job->encode.valid) {
                video->next.ResetEvent(video->device, job->deviceEvent);
                video->next.ResetEvent(video->device, job->hostEvent);
            }
            work->push_back(job);
        }
    }
}

// Queues the work before the submission reaches the driver, which may run
// the command buffers before it returns, and withdraws it when refused.
template <class Submit>
VkResult submit_with_work(VideoDevice* video, const std::vector<std::shared_ptr<VideoJob>>& work, Submit submit) {
    if (!work.empty()) video->worker->enqueue(work);
    const VkResult result = submit();
    if (result != VK_SUCCESS && !work.empty()) video->worker->cancel(work);
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo* submits, VkFence fence) {
    VideoDevice* video = find_video_device(queue);
    std::vector<std::shared_ptr<VideoJob>> work;
    for (uint32_t s = 0; s < submitCount; ++s) collect_work(video, submits[s].pCommandBuffers, submits[s].commandBufferCount, &work);
    return submit_with_work(video, work, [&] { return video->next.QueueSubmit(queue, submitCount, submits, fence); });
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit2(VkQueue queue, uint32_t submitCount, const VkSubmitInfo2* submits, VkFence fence) {
    VideoDevice* video = find_video_device(queue);
    std::vector<std::shared_ptr<VideoJob>> work;
    for (uint32_t s = 0; s < submitCount; ++s) {
        std::vector<VkCommandBuffer> commandBuffers;
        for (uint32_t i = 0; i < submits[s].commandBufferInfoCount; ++i)
            commandBuffers.push_back(submits[s].pCommandBufferInfos[i].commandBuffer);
        collect_work(video, commandBuffers.data(), uint32_t(commandBuffers.size()), &work);
    }
    return submit_with_work(video, work, [&] { return video->next.QueueSubmit2(queue, submitCount, submits, fence); });
}

const LayerFunction kFunctions[] = {
    {"vkGetDeviceQueue", reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceQueue)},
    {"vkGetDeviceQueue2", reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceQueue2)},
    {"vkCreateCommandPool", reinterpret_cast<PFN_vkVoidFunction>(&CreateCommandPool)},
    {"vkDestroyCommandPool", reinterpret_cast<PFN_vkVoidFunction>(&DestroyCommandPool)},
    {"vkResetCommandPool", reinterpret_cast<PFN_vkVoidFunction>(&ResetCommandPool)},
    {"vkAllocateCommandBuffers", reinterpret_cast<PFN_vkVoidFunction>(&AllocateCommandBuffers)},
    {"vkFreeCommandBuffers", reinterpret_cast<PFN_vkVoidFunction>(&FreeCommandBuffers)},
    {"vkBeginCommandBuffer", reinterpret_cast<PFN_vkVoidFunction>(&BeginCommandBuffer)},
    {"vkResetCommandBuffer", reinterpret_cast<PFN_vkVoidFunction>(&ResetCommandBuffer)},
    {"vkQueueSubmit", reinterpret_cast<PFN_vkVoidFunction>(&QueueSubmit)},
    {"vkQueueSubmit2", reinterpret_cast<PFN_vkVoidFunction>(&QueueSubmit2)},
    {"vkQueueSubmit2KHR", reinterpret_cast<PFN_vkVoidFunction>(&QueueSubmit2)},
};

}  // namespace

const LayerFunction* video_queue_functions(uint32_t* count) {
    *count = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
    return kFunctions;
}

}  // namespace vorn::vulkan_layer
