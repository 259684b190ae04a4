#include "emulators/vulkan_layer/video/video_barriers.h"

#include <cstring>
#include <string>
#include <vector>

#include "emulators/vulkan_layer/video/video_capabilities.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_diagnostics.h"
#include "emulators/vulkan_layer/video/video_recording.h"
#include "emulators/vulkan_layer/video/video_resources.h"

namespace vorn::vulkan_layer {

namespace {

constexpr VkPipelineStageFlags2 kVideoStages = VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR | VK_PIPELINE_STAGE_2_VIDEO_DECODE_BIT_KHR;
constexpr VkAccessFlags2 kVideoReads = VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR | VK_ACCESS_2_VIDEO_DECODE_READ_BIT_KHR;
constexpr VkAccessFlags2 kVideoWrites = VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR | VK_ACCESS_2_VIDEO_DECODE_WRITE_BIT_KHR;

VkPipelineStageFlags2 map_stages(VkPipelineStageFlags2 stages) {
    if ((stages & kVideoStages) == 0) return stages;
    return (stages & ~kVideoStages) | VK_PIPELINE_STAGE_2_TRANSFER_BIT;
}

VkAccessFlags2 map_access(VkAccessFlags2 access) {
    VkAccessFlags2 mapped = access & ~(kVideoReads | kVideoWrites);
    if ((access & kVideoReads) != 0) mapped |= VK_ACCESS_2_TRANSFER_READ_BIT;
    if ((access & kVideoWrites) != 0) mapped |= VK_ACCESS_2_TRANSFER_WRITE_BIT;
    return mapped;
}

VkImageLayout map_layout(VkImageLayout layout) {
    switch (layout) {
        case VK_IMAGE_LAYOUT_VIDEO_DECODE_DST_KHR:
        case VK_IMAGE_LAYOUT_VIDEO_DECODE_SRC_KHR:
        case VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR:
        case VK_IMAGE_LAYOUT_VIDEO_ENCODE_DST_KHR:
        case VK_IMAGE_LAYOUT_VIDEO_ENCODE_SRC_KHR:
        case VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR: return VK_IMAGE_LAYOUT_GENERAL;
        default: return layout;
    }
}

uint32_t map_family(const VideoDevice& video, uint32_t family) {
    return family == VK_QUEUE_FAMILY_IGNORED ? family : driver_queue_family(video, family);
}

template <class Barrier>
void map_sync2(const VideoDevice& video, Barrier& barrier) {
    barrier.srcStageMask = map_stages(barrier.srcStageMask);
    barrier.dstStageMask = map_stages(barrier.dstStageMask);
    barrier.srcAccessMask = map_access(barrier.srcAccessMask);
    barrier.dstAccessMask = map_access(barrier.dstAccessMask);
}

bool external_family(uint32_t family) { return family == VK_QUEUE_FAMILY_EXTERNAL || family == VK_QUEUE_FAMILY_FOREIGN_EXT; }

// A transfer to or from another API names only the external side for a
// concurrent resource; for one the driver has exclusive, it names the
// driver's family (0, which every family of the application became) too.
template <class Barrier>
void map_families(VideoDevice& video, Barrier& barrier, uint64_t resource) {
    barrier.srcQueueFamilyIndex = map_family(video, barrier.srcQueueFamilyIndex);
    barrier.dstQueueFamilyIndex = map_family(video, barrier.dstQueueFamilyIndex);
    const bool fromExternal = external_family(barrier.srcQueueFamilyIndex) && barrier.dstQueueFamilyIndex == VK_QUEUE_FAMILY_IGNORED;
    const bool toExternal = external_family(barrier.dstQueueFamilyIndex) && barrier.srcQueueFamilyIndex == VK_QUEUE_FAMILY_IGNORED;
    if (!fromExternal && !toExternal) return;
    {
        std::lock_guard<std::mutex> lock(video.mutex);
        if (video.madeExclusive.count(resource) == 0) return;
    }
    (fromExternal ? barrier.dstQueueFamilyIndex : barrier.srcQueueFamilyIndex) = 0;
}

// The stages a barrier recorded for the emulated family may name: those of
// video encode, and of transfers when the family runs them.
VkPipelineStageFlags2 family_stages() {
    VkPipelineStageFlags2 stages = VK_PIPELINE_STAGE_2_NONE | VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT |
                                   VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT | VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT |
                                   VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR;
    if ((video_encode_limits().queueFlags & VK_QUEUE_TRANSFER_BIT) != 0)
        stages |= VK_PIPELINE_STAGE_2_TRANSFER_BIT | VK_PIPELINE_STAGE_2_COPY_BIT;
    return stages;
}

// Reports stages the emulated family does not have, in barriers recorded for it.
void check_stages(VideoDevice* video, VkCommandBuffer commandBuffer, const char* command, VkPipelineStageFlags2 stages) {
    const VkPipelineStageFlags2 foreign = stages & ~family_stages();
    if (foreign == 0) return;
    bool emulatedFamily = false;
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        emulatedFamily = records_video(video, commandBuffer);
    }
    if (emulatedFamily)
        report_usage_error((std::string("VUID-") + command + "-srcStageMask-03849").c_str(),
                           "%s names stages 0x%llx the video encode queue family does not have.", command,
                           (unsigned long long)foreign);
}

VkPipelineStageFlags2 dependency_stages(const VkDependencyInfo& dependency) {
    VkPipelineStageFlags2 stages = 0;
    for (uint32_t i = 0; i < dependency.memoryBarrierCount; ++i)
        stages |= dependency.pMemoryBarriers[i].srcStageMask | dependency.pMemoryBarriers[i].dstStageMask;
    for (uint32_t i = 0; i < dependency.bufferMemoryBarrierCount; ++i)
        stages |= dependency.pBufferMemoryBarriers[i].srcStageMask | dependency.pBufferMemoryBarriers[i].dstStageMask;
    for (uint32_t i = 0; i < dependency.imageMemoryBarrierCount; ++i)
        stages |= dependency.pImageMemoryBarriers[i].srcStageMask | dependency.pImageMemoryBarriers[i].dstStageMask;
    return stages;
}

// A dependency with its barriers mapped; keeps the copies it points to.
class MappedDependency {
public:
    MappedDependency(VideoDevice& video, const VkDependencyInfo& dependency)
        : mMemory(dependency.pMemoryBarriers, dependency.pMemoryBarriers + dependency.memoryBarrierCount),
          mBuffers(dependency.pBufferMemoryBarriers, dependency.pBufferMemoryBarriers + dependency.bufferMemoryBarrierCount),
          mImages(dependency.pImageMemoryBarriers, dependency.pImageMemoryBarriers + dependency.imageMemoryBarrierCount),
          mDependency(dependency) {
        for (VkMemoryBarrier2& barrier : mMemory) map_sync2(video, barrier);
        for (VkBufferMemoryBarrier2& barrier : mBuffers) {
            map_sync2(video, barrier);
            map_families(video, barrier, uint64_t(barrier.buffer));
        }
        for (VkImageMemoryBarrier2& barrier : mImages) {
            map_sync2(video, barrier);
            map_families(video, barrier, uint64_t(barrier.image));
            barrier.oldLayout = map_layout(barrier.oldLayout);
            barrier.newLayout = map_layout(barrier.newLayout);
        }
        mDependency.pMemoryBarriers = mMemory.data();
        mDependency.pBufferMemoryBarriers = mBuffers.data();
        mDependency.pImageMemoryBarriers = mImages.data();
    }
    const VkDependencyInfo* get() const { return &mDependency; }

private:
    std::vector<VkMemoryBarrier2> mMemory;
    std::vector<VkBufferMemoryBarrier2> mBuffers;
    std::vector<VkImageMemoryBarrier2> mImages;
    VkDependencyInfo mDependency;
};

// The barriers of the original commands, mapped the same way.
struct MappedBarriers {
    MappedBarriers(VideoDevice& video, uint32_t bufferCount, const VkBufferMemoryBarrier* bufferBarriers, uint32_t imageCount,
                   const VkImageMemoryBarrier* imageBarriers)
        : buffers(bufferBarriers, bufferBarriers + bufferCount), images(imageBarriers, imageBarriers + imageCount) {
        for (VkBufferMemoryBarrier& barrier : buffers) map_families(video, barrier, uint64_t(barrier.buffer));
        for (VkImageMemoryBarrier& barrier : images) {
            map_families(video, barrier, uint64_t(barrier.image));
            barrier.oldLayout = map_layout(barrier.oldLayout);
            barrier.newLayout = map_layout(barrier.newLayout);
        }
    }
    std::vector<VkBufferMemoryBarrier> buffers;
    std::vector<VkImageMemoryBarrier> images;
};

VKAPI_ATTR void VKAPI_CALL CmdPipelineBarrier2(VkCommandBuffer commandBuffer, const VkDependencyInfo* dependency) {
    VideoDevice* video = find_video_device(commandBuffer);
    check_stages(video, commandBuffer, "vkCmdPipelineBarrier2", dependency_stages(*dependency));
    const MappedDependency mapped(*video, *dependency);
    video->next.CmdPipelineBarrier2(video->recording_target(commandBuffer), mapped.get());
}

VKAPI_ATTR void VKAPI_CALL CmdSetEvent2(VkCommandBuffer commandBuffer, VkEvent event, const VkDependencyInfo* dependency) {
    VideoDevice* video = find_video_device(commandBuffer);
    const MappedDependency mapped(*video, *dependency);
    video->next.CmdSetEvent2(video->recording_target(commandBuffer), event, mapped.get());
}

VKAPI_ATTR void VKAPI_CALL CmdWaitEvents2(VkCommandBuffer commandBuffer, uint32_t count, const VkEvent* events,
                                          const VkDependencyInfo* dependencies) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::vector<MappedDependency> mapped;
    std::vector<VkDependencyInfo> infos;
    mapped.reserve(count);
    for (uint32_t i = 0; i < count; ++i) infos.push_back(*mapped.emplace_back(*video, dependencies[i]).get());
    video->next.CmdWaitEvents2(video->recording_target(commandBuffer), count, events, infos.data());
}

VKAPI_ATTR void VKAPI_CALL CmdPipelineBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStages,
                                              VkPipelineStageFlags dstStages, VkDependencyFlags flags, uint32_t memoryCount,
                                              const VkMemoryBarrier* memory, uint32_t bufferCount,
                                              const VkBufferMemoryBarrier* bufferBarriers, uint32_t imageCount,
                                              const VkImageMemoryBarrier* imageBarriers) {
    VideoDevice* video = find_video_device(commandBuffer);
    check_stages(video, commandBuffer, "vkCmdPipelineBarrier", VkPipelineStageFlags2(srcStages | dstStages));
    MappedBarriers mapped(*video, bufferCount, bufferBarriers, imageCount, imageBarriers);
    video->next.CmdPipelineBarrier(video->recording_target(commandBuffer), srcStages, dstStages, flags, memoryCount, memory,
                                   bufferCount, mapped.buffers.data(), imageCount, mapped.images.data());
}

VKAPI_ATTR void VKAPI_CALL CmdWaitEvents(VkCommandBuffer commandBuffer, uint32_t eventCount, const VkEvent* events,
                                         VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages, uint32_t memoryCount,
                                         const VkMemoryBarrier* memory, uint32_t bufferCount,
                                         const VkBufferMemoryBarrier* bufferBarriers, uint32_t imageCount,
                                         const VkImageMemoryBarrier* imageBarriers) {
    VideoDevice* video = find_video_device(commandBuffer);
    MappedBarriers mapped(*video, bufferCount, bufferBarriers, imageCount, imageBarriers);
    video->next.CmdWaitEvents(video->recording_target(commandBuffer), eventCount, events, srcStages, dstStages, memoryCount,
                              memory, bufferCount, mapped.buffers.data(), imageCount, mapped.images.data());
}

}  // namespace

PFN_vkVoidFunction find_barrier_command(const VideoDevice& video, const char* name) {
    const VideoDispatch& n = video.next;
    const struct {
        const char* name;
        const char* alias;
        bool available;
        PFN_vkVoidFunction function;
    } commands[] = {
        {"vkCmdPipelineBarrier", nullptr, true, reinterpret_cast<PFN_vkVoidFunction>(&CmdPipelineBarrier)},
        {"vkCmdWaitEvents", nullptr, true, reinterpret_cast<PFN_vkVoidFunction>(&CmdWaitEvents)},
        {"vkCmdPipelineBarrier2", "vkCmdPipelineBarrier2KHR", n.CmdPipelineBarrier2 != nullptr,
         reinterpret_cast<PFN_vkVoidFunction>(&CmdPipelineBarrier2)},
        {"vkCmdSetEvent2", "vkCmdSetEvent2KHR", n.CmdSetEvent2 != nullptr, reinterpret_cast<PFN_vkVoidFunction>(&CmdSetEvent2)},
        {"vkCmdWaitEvents2", "vkCmdWaitEvents2KHR", n.CmdWaitEvents2 != nullptr,
         reinterpret_cast<PFN_vkVoidFunction>(&CmdWaitEvents2)},
    };
    for (const auto& command : commands) {
        const bool named = std::strcmp(name, command.name) == 0 || (command.alias != nullptr && std::strcmp(name, command.alias) == 0);
        if (named) return command.available ? command.function : nullptr;
    }
    return nullptr;
}

}  // namespace vorn::vulkan_layer
