#include "emulators/vulkan_layer/video/video_device.h"

#include "emulators/vulkan_layer/layer_dispatch.h"
#include "emulators/vulkan_layer/video/video_diagnostics.h"
#include "emulators/vulkan_layer/video/video_recording.h"

namespace vorn::vulkan_layer {

StoredSps StoredSps::from(const StdVideoH264SequenceParameterSet& source) {
    StoredSps stored = {};
    stored.sps = source;
    if (source.pSequenceParameterSetVui != nullptr) {
        stored.vui = *source.pSequenceParameterSetVui;
        if (stored.vui.pHrdParameters != nullptr) stored.hrd = *stored.vui.pHrdParameters;
    } else {
        stored.sps.flags.vui_parameters_present_flag = 0;
    }
    return stored;
}

StdVideoH264SequenceParameterSet StoredSps::resolve() {
    const bool hrd = vui.flags.nal_hrd_parameters_present_flag || vui.flags.vcl_hrd_parameters_present_flag;
    vui.pHrdParameters = hrd ? &this->hrd : nullptr;
    StdVideoH264SequenceParameterSet result = sps;
    result.pScalingLists = nullptr;
    result.pOffsetForRefFrame = nullptr;
    result.pSequenceParameterSetVui = sps.flags.vui_parameters_present_flag ? &vui : nullptr;
    return result;
}

VideoJob::~VideoJob() {
    if (kind == EKind::Encode) count_video_object(EVideoCounter::EncodeCommands, -1);
}

VideoDevice::VideoDevice() = default;
VideoDevice::~VideoDevice() = default;

PictureView* VideoDevice::find_view(VkImageView view) {
    auto it = views.find(view);
    return it == views.end() ? nullptr : it->second.get();
}

VideoSession* VideoDevice::find_session(VkVideoSessionKHR session) {
    auto it = sessions.find(session);
    return it == sessions.end() ? nullptr : it->second.get();
}

SessionParameters* VideoDevice::find_parameters(VkVideoSessionParametersKHR handle) {
    auto it = parameters.find(handle);
    return it == parameters.end() ? nullptr : it->second.get();
}

QueryPoolState* VideoDevice::find_query_pool(VkQueryPool pool) {
    auto it = queryPools.find(pool);
    return it == queryPools.end() ? nullptr : it->second.get();
}

const VideoImage* VideoDevice::find_image(VkImage image) {
    auto it = images.find(image);
    return it == images.end() ? nullptr : &it->second;
}

CommandBufferVideo& VideoDevice::command_buffer(VkCommandBuffer commandBuffer) { return commandBuffers[commandBuffer]; }

void VideoDevice::forget_command_buffer(VkCommandBuffer commandBuffer) {
    auto it = commandBuffers.find(commandBuffer);
    if (it == commandBuffers.end()) return;
    std::vector<VkCommandBuffer>& segments = it->second.segments;
    if (!segments.empty()) {
        auto pool = segmentPools.find(commandBufferPools[commandBuffer]);
        if (pool != segmentPools.end())
            next.FreeCommandBuffers(device, pool->second, uint32_t(segments.size()), segments.data());
    }
    commandBuffers.erase(it);
}

VkCommandBuffer VideoDevice::recording_target(VkCommandBuffer commandBuffer) {
    std::lock_guard<std::mutex> lock(mutex);
    return recording_target_locked(commandBuffer);
}

VkCommandBuffer VideoDevice::recording_target_locked(VkCommandBuffer commandBuffer) {
    auto it = commandBuffers.find(commandBuffer);
    return it == commandBuffers.end() || it->second.segments.empty() ? commandBuffer : it->second.segments.back();
}

namespace {

template <class Fn>
bool load(PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkDevice device, Fn* function, const char* name,
          const char* alias = nullptr) {
    *function = reinterpret_cast<Fn>(getDeviceProcAddr(device, name));
    if (*function == nullptr && alias != nullptr) *function = reinterpret_cast<Fn>(getDeviceProcAddr(device, alias));
    return *function != nullptr;
}

}  // namespace

std::unique_ptr<VideoDevice> create_video_device(VkDevice device, VkPhysicalDevice physicalDevice, uint32_t emulatedFamily,
                                                 PFN_vkGetDeviceProcAddr gdpa, PFN_vkSetDeviceLoaderData setDeviceLoaderData,
                                                 const InstanceData& instance) {
    if (setDeviceLoaderData == nullptr) return nullptr;
    auto video = std::make_unique<VideoDevice>();
    video->setDeviceLoaderData = setDeviceLoaderData;
    video->device = device;
    video->physicalDevice = physicalDevice;
    video->emulatedFamily = emulatedFamily;
    VideoDispatch& n = video->next;
    n.GetDeviceProcAddr = gdpa;
    bool loaded = load(gdpa, device, &n.CreateImage, "vkCreateImage");
    loaded &= load(gdpa, device, &n.DestroyImage, "vkDestroyImage");
    loaded &= load(gdpa, device, &n.CreateImageView, "vkCreateImageView");
    loaded &= load(gdpa, device, &n.DestroyImageView, "vkDestroyImageView");
    loaded &= load(gdpa, device, &n.CreateBuffer, "vkCreateBuffer");
    loaded &= load(gdpa, device, &n.DestroyBuffer, "vkDestroyBuffer");
    loaded &= load(gdpa, device, &n.GetBufferMemoryRequirements, "vkGetBufferMemoryRequirements");
    loaded &= load(gdpa, device, &n.BindBufferMemory, "vkBindBufferMemory");
    loaded &= load(gdpa, device, &n.MapMemory, "vkMapMemory");
    loaded &= load(gdpa, device, &n.UnmapMemory, "vkUnmapMemory");
    loaded &= load(gdpa, device, &n.FreeMemory, "vkFreeMemory");
    loaded &= load(gdpa, device, &n.CreateCommandPool, "vkCreateCommandPool");
    loaded &= load(gdpa, device, &n.DestroyCommandPool, "vkDestroyCommandPool");
    loaded &= load(gdpa, device, &n.ResetCommandPool, "vkResetCommandPool");
    loaded &= load(gdpa, device, &n.AllocateCommandBuffers, "vkAllocateCommandBuffers");
    loaded &= load(gdpa, device, &n.FreeCommandBuffers, "vkFreeCommandBuffers");
    loaded &= load(gdpa, device, &n.BeginCommandBuffer, "vkBeginCommandBuffer");
    loaded &= load(gdpa, device, &n.EndCommandBuffer, "vkEndCommandBuffer");
    loaded &= load(gdpa, device, &n.ResetCommandBuffer, "vkResetCommandBuffer");
    loaded &= load(gdpa, device, &n.CmdPipelineBarrier, "vkCmdPipelineBarrier");
    loaded &= load(gdpa, device, &n.CmdWaitEvents, "vkCmdWaitEvents");
    loaded &= load(gdpa, device, &n.CreateQueryPool, "vkCreateQueryPool");
    loaded &= load(gdpa, device, &n.DestroyQueryPool, "vkDestroyQueryPool");
    loaded &= load(gdpa, device, &n.CmdResetQueryPool, "vkCmdResetQueryPool");
    loaded &= load(gdpa, device, &n.CmdBeginQuery, "vkCmdBeginQuery");
    loaded &= load(gdpa, device, &n.CmdEndQuery, "vkCmdEndQuery");
    loaded &= load(gdpa, device, &n.GetQueryPoolResults, "vkGetQueryPoolResults");
    loaded &= load(gdpa, device, &n.GetDeviceQueue, "vkGetDeviceQueue");
    loaded &= load(gdpa, device, &n.QueueSubmit, "vkQueueSubmit");
    loaded &= load(gdpa, device, &n.QueueWaitIdle, "vkQueueWaitIdle");
    loaded &= load(gdpa, device, &n.CreateFence, "vkCreateFence");
    loaded &= load(gdpa, device, &n.DestroyFence, "vkDestroyFence");
    loaded &= load(gdpa, device, &n.WaitForFences, "vkWaitForFences");
    loaded &= load(gdpa, device, &n.ResetFences, "vkResetFences");
    loaded &= load(gdpa, device, &n.CmdCopyImageToBuffer, "vkCmdCopyImageToBuffer");
    loaded &= load(gdpa, device, &n.CmdCopyBufferToImage, "vkCmdCopyBufferToImage");
    loaded &= load(gdpa, device, &n.CmdCopyBuffer, "vkCmdCopyBuffer");
    if (!loaded) return nullptr;
    load_recording_dispatch(gdpa, device, &video->recording);
    // Optional: present only where the application's API version or
    // extensions provide them.
    load(gdpa, device, &n.CmdPipelineBarrier2, "vkCmdPipelineBarrier2", "vkCmdPipelineBarrier2KHR");
    load(gdpa, device, &n.CmdWaitEvents2, "vkCmdWaitEvents2", "vkCmdWaitEvents2KHR");
    load(gdpa, device, &n.CmdSetEvent2, "vkCmdSetEvent2", "vkCmdSetEvent2KHR");
    load(gdpa, device, &n.ResetQueryPool, "vkResetQueryPool", "vkResetQueryPoolEXT");
    load(gdpa, device, &n.GetDeviceQueue2, "vkGetDeviceQueue2");
    load(gdpa, device, &n.QueueSubmit2, "vkQueueSubmit2", "vkQueueSubmit2KHR");
    load(gdpa, device, &n.QueueBindSparse, "vkQueueBindSparse");
    load(gdpa, device, &n.QueuePresentKHR, "vkQueuePresentKHR");
    load(gdpa, device, &n.QueueBeginDebugUtilsLabelEXT, "vkQueueBeginDebugUtilsLabelEXT");
    load(gdpa, device, &n.QueueEndDebugUtilsLabelEXT, "vkQueueEndDebugUtilsLabelEXT");
    load(gdpa, device, &n.QueueInsertDebugUtilsLabelEXT, "vkQueueInsertDebugUtilsLabelEXT");
    // The driver's queue gets the loader's data here too: the application may
    // never ask for it itself, and a layer below finds its device through it.
    n.GetDeviceQueue(device, 0, 0, &video->driverQueue);
    if (video->driverQueue == VK_NULL_HANDLE || setDeviceLoaderData(device, video->driverQueue) != VK_SUCCESS ||
        setDeviceLoaderData(device, &video->emulatedQueue) != VK_SUCCESS)
        return nullptr;
    instance.next.GetPhysicalDeviceMemoryProperties(physicalDevice, &video->memory);
    VkFenceCreateInfo fence = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (n.CreateFence(device, &fence, nullptr, &video->partFence) != VK_SUCCESS) return nullptr;
    return video;
}

void destroy_video_device(VideoDevice* video) {
    const VideoDispatch& n = video->next;
    while (!video->commandBuffers.empty()) video->forget_command_buffer(video->commandBuffers.begin()->first);
    for (auto& [appPool, segmentPool] : video->segmentPools) n.DestroyCommandPool(video->device, segmentPool, nullptr);
    video->segmentPools.clear();
    n.DestroyFence(video->device, video->partFence, nullptr);
    for (auto& [handle, session] : video->sessions) {
        if (session->mapped != nullptr) n.UnmapMemory(video->device, session->memory);
        n.DestroyBuffer(video->device, session->staging, nullptr);
        count_video_object(EVideoCounter::Sessions, -1);
    }
    video->sessions.clear();
    count_video_object(EVideoCounter::SessionParameters, -int32_t(video->parameters.size()));
    video->parameters.clear();
    count_video_object(EVideoCounter::QueryPools, -int32_t(video->queryPools.size()));
    video->queryPools.clear();
    count_video_object(EVideoCounter::PictureViews, -int32_t(video->views.size()));
    video->views.clear();
}

VideoDevice* find_video_device(const void* dispatchableHandle) {
    DeviceData* data = find_device(dispatch_key(dispatchableHandle));
    return data != nullptr ? data->video : nullptr;
}

}  // namespace vorn::vulkan_layer
