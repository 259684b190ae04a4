#include "emulators/vulkan_layer/video/video_barriers.h"

#include <vector>

#include "emulators/vulkan_layer/video/video_device.h"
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

template <class Barrier>
void map_families(const VideoDevice& video, Barrier& barrier) {
    barrier.srcQueueFamilyIndex = map_family(video, barrier.srcQueueFamilyIndex);
    barrier.dstQueueFamilyIndex = map_family(video, barrier.dstQueueFamilyIndex);
}

VKAPI_ATTR void VKAPI_CALL CmdPipelineBarrier2(VkCommandBuffer commandBuffer, const VkDependencyInfo* dependency) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::vector<VkMemoryBarrier2> memory(dependency->pMemoryBarriers, dependency->pMemoryBarriers + dependency->memoryBarrierCount);
    std::vector<VkBufferMemoryBarrier2> buffers(dependency->pBufferMemoryBarriers,
                                                dependency->pBufferMemoryBarriers + dependency->bufferMemoryBarrierCount);
    std::vector<VkImageMemoryBarrier2> images(dependency->pImageMemoryBarriers,
                                              dependency->pImageMemoryBarriers + dependency->imageMemoryBarrierCount);
    for (VkMemoryBarrier2& barrier : memory) map_sync2(*video, barrier);
    for (VkBufferMemoryBarrier2& barrier : buffers) {
        map_sync2(*video, barrier);
        map_families(*video, barrier);
    }
    for (VkImageMemoryBarrier2& barrier : images) {
        map_sync2(*video, barrier);
        map_families(*video, barrier);
        barrier.oldLayout = map_layout(barrier.oldLayout);
        barrier.newLayout = map_layout(barrier.newLayout);
    }
    VkDependencyInfo mapped = *dependency;
    mapped.pMemoryBarriers = memory.data();
    mapped.pBufferMemoryBarriers = buffers.data();
    mapped.pImageMemoryBarriers = images.data();
    video->next.CmdPipelineBarrier2(commandBuffer, &mapped);
}

VKAPI_ATTR void VKAPI_CALL CmdPipelineBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStages,
                                              VkPipelineStageFlags dstStages, VkDependencyFlags flags, uint32_t memoryCount,
                                              const VkMemoryBarrier* memory, uint32_t bufferCount,
                                              const VkBufferMemoryBarrier* bufferBarriers, uint32_t imageCount,
                                              const VkImageMemoryBarrier* imageBarriers) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::vector<VkBufferMemoryBarrier> buffers(bufferBarriers, bufferBarriers + bufferCount);
    std::vector<VkImageMemoryBarrier> images(imageBarriers, imageBarriers + imageCount);
    for (VkBufferMemoryBarrier& barrier : buffers) map_families(*video, barrier);
    for (VkImageMemoryBarrier& barrier : images) {
        map_families(*video, barrier);
        barrier.oldLayout = map_layout(barrier.oldLayout);
        barrier.newLayout = map_layout(barrier.newLayout);
    }
    video->next.CmdPipelineBarrier(commandBuffer, srcStages, dstStages, flags, memoryCount, memory, bufferCount,
                                   buffers.data(), imageCount, images.data());
}

const LayerFunction kFunctions[] = {
    {"vkCmdPipelineBarrier2", reinterpret_cast<PFN_vkVoidFunction>(&CmdPipelineBarrier2)},
    {"vkCmdPipelineBarrier2KHR", reinterpret_cast<PFN_vkVoidFunction>(&CmdPipelineBarrier2)},
    {"vkCmdPipelineBarrier", reinterpret_cast<PFN_vkVoidFunction>(&CmdPipelineBarrier)},
};

}  // namespace

const LayerFunction* video_barrier_functions(uint32_t* count) {
    *count = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
    return kFunctions;
}

}  // namespace vorn::vulkan_layer
