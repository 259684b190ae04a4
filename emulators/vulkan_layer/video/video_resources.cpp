#include "emulators/vulkan_layer/video/video_resources.h"

#include <algorithm>
#include <vector>

#include "emulators/vulkan_layer/video/structure_chain.h"
#include "emulators/vulkan_layer/video/video_capabilities.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_diagnostics.h"

namespace vorn::vulkan_layer {

uint32_t driver_queue_family(const VideoDevice& video, uint32_t family) {
    return family == video.emulatedFamily ? 0 : family;
}

namespace {

constexpr VkImageUsageFlags kVideoImageUsages =
    VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR |
    VK_IMAGE_USAGE_VIDEO_ENCODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;
constexpr VkBufferUsageFlags kVideoBufferUsages = VK_BUFFER_USAGE_VIDEO_DECODE_SRC_BIT_KHR | VK_BUFFER_USAGE_VIDEO_DECODE_DST_BIT_KHR |
                                                  VK_BUFFER_USAGE_VIDEO_ENCODE_DST_BIT_KHR | VK_BUFFER_USAGE_VIDEO_ENCODE_SRC_BIT_KHR;

uint32_t align16(uint32_t value) { return (value + 15u) & ~15u; }

// The sharing list with the emulated family as family 0, without repeats; a
// list that names one family is exclusive sharing.
void map_sharing(const VideoDevice& video, VkSharingMode* mode, uint32_t* count, const uint32_t** indices,
                 std::vector<uint32_t>* storage) {
    if (*mode != VK_SHARING_MODE_CONCURRENT || *indices == nullptr) return;
    storage->clear();
    for (uint32_t i = 0; i < *count; ++i) {
        const uint32_t family = driver_queue_family(video, (*indices)[i]);
        if (std::find(storage->begin(), storage->end(), family) == storage->end()) storage->push_back(family);
    }
    if (storage->size() < 2) {
        *mode = VK_SHARING_MODE_EXCLUSIVE;
        *count = 0;
        *indices = nullptr;
        return;
    }
    *count = uint32_t(storage->size());
    *indices = storage->data();
}

void log_created_image(const VkImageCreateInfo& info, VkImage image) {
    log_shared_resource(uint64_t(image), info.sharingMode, info.queueFamilyIndexCount, info.pQueueFamilyIndices);
}

// Remembers a resource whose sharing the driver sees as exclusive though the
// application asked for concurrent sharing (its barriers are mapped to match).
void note_sharing(VideoDevice* video, uint64_t handle, VkSharingMode asked, VkSharingMode made) {
    if (asked != VK_SHARING_MODE_CONCURRENT || made != VK_SHARING_MODE_EXCLUSIVE) return;
    std::lock_guard<std::mutex> lock(video->mutex);
    video->madeExclusive.insert(handle);
}

void forget_sharing(VideoDevice* video, uint64_t handle) {
    std::lock_guard<std::mutex> lock(video->mutex);
    video->madeExclusive.erase(handle);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateImage(VkDevice device, const VkImageCreateInfo* info, const VkAllocationCallbacks* allocator,
                                           VkImage* image) {
    VideoDevice* video = find_video_device(device);
    VkImageCreateInfo driverInfo = *info;
    std::vector<uint32_t> families;
    map_sharing(*video, &driverInfo.sharingMode, &driverInfo.queueFamilyIndexCount, &driverInfo.pQueueFamilyIndices, &families);
    const bool picture = (info->usage & kVideoImageUsages) != 0;
    ChainOmission profiles(&driverInfo.pNext, VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR);
    if (!picture) {
        const VkResult result = video->next.CreateImage(device, &driverInfo, allocator, image);
        if (result == VK_SUCCESS) {
            log_created_image(*info, *image);
            note_sharing(video, uint64_t(*image), info->sharingMode, driverInfo.sharingMode);
        }
        return result;
    }

    // The pictures are only ever copied; the driver's image holds whole
    // macroblocks so that reconstructions keep their padding.
    driverInfo.usage = (info->usage & ~kVideoImageUsages) | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    driverInfo.flags &= ~VkImageCreateFlags(VK_IMAGE_CREATE_VIDEO_PROFILE_INDEPENDENT_BIT_KHR);
    driverInfo.extent.width = align16(info->extent.width);
    driverInfo.extent.height = align16(info->extent.height);
    const VkResult result = video->next.CreateImage(device, &driverInfo, allocator, image);
    if (result != VK_SUCCESS) return result;
    log_created_image(*info, *image);
    note_sharing(video, uint64_t(*image), info->sharingMode, driverInfo.sharingMode);
    std::lock_guard<std::mutex> lock(video->mutex);
    video->images[*image] = {info->format, {info->extent.width, info->extent.height},
                             {driverInfo.extent.width, driverInfo.extent.height}, info->arrayLayers};
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyImage(VkDevice device, VkImage image, const VkAllocationCallbacks* allocator) {
    VideoDevice* video = find_video_device(device);
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        video->images.erase(image);
        video->madeExclusive.erase(uint64_t(image));
    }
    video->next.DestroyImage(device, image, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateImageView(VkDevice device, const VkImageViewCreateInfo* info,
                                               const VkAllocationCallbacks* allocator, VkImageView* view) {
    VideoDevice* video = find_video_device(device);
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        const VideoImage* image = video->find_image(info->image);
        if (image != nullptr) {
            const uint32_t layers = info->subresourceRange.layerCount == VK_REMAINING_ARRAY_LAYERS
                                        ? image->layers - info->subresourceRange.baseArrayLayer
                                        : info->subresourceRange.layerCount;
            if (info->subresourceRange.baseArrayLayer + layers > image->layers || layers == 0) return VK_ERROR_UNKNOWN;
            auto picture = std::make_unique<PictureView>(PictureView{info->image, info->subresourceRange.baseArrayLayer, layers});
            *view = reinterpret_cast<VkImageView>(picture.get());
            video->views.emplace(*view, std::move(picture));
            count_video_object(EVideoCounter::PictureViews, 1);
            return VK_SUCCESS;
        }
    }
    return video->next.CreateImageView(device, info, allocator, view);
}

VKAPI_ATTR void VKAPI_CALL DestroyImageView(VkDevice device, VkImageView view, const VkAllocationCallbacks* allocator) {
    VideoDevice* video = find_video_device(device);
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        if (video->views.erase(view) != 0) {
            count_video_object(EVideoCounter::PictureViews, -1);
            return;
        }
    }
    video->next.DestroyImageView(device, view, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateBuffer(VkDevice device, const VkBufferCreateInfo* info, const VkAllocationCallbacks* allocator,
                                            VkBuffer* buffer) {
    VideoDevice* video = find_video_device(device);
    VkBufferCreateInfo driverInfo = *info;
    std::vector<uint32_t> families;
    map_sharing(*video, &driverInfo.sharingMode, &driverInfo.queueFamilyIndexCount, &driverInfo.pQueueFamilyIndices, &families);
    ChainOmission profiles(&driverInfo.pNext, VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR);
    // Coded bytes are copied in, and bitstreams out.
    if ((info->usage & kVideoBufferUsages) != 0)
        driverInfo.usage = (info->usage & ~kVideoBufferUsages) | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    const VkResult result = video->next.CreateBuffer(device, &driverInfo, allocator, buffer);
    if (result == VK_SUCCESS) {
        log_shared_resource(uint64_t(*buffer), info->sharingMode, info->queueFamilyIndexCount, info->pQueueFamilyIndices);
        note_sharing(video, uint64_t(*buffer), info->sharingMode, driverInfo.sharingMode);
    }
    return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyBuffer(VkDevice device, VkBuffer buffer, const VkAllocationCallbacks* allocator) {
    VideoDevice* video = find_video_device(device);
    forget_sharing(video, uint64_t(buffer));
    video->next.DestroyBuffer(device, buffer, allocator);
}

VKAPI_ATTR void VKAPI_CALL FreeMemory(VkDevice device, VkDeviceMemory memory, const VkAllocationCallbacks* allocator) {
    VideoDevice* video = find_video_device(device);
    {
        // Memory bound to a session goes away mapped; the session forgets it.
        std::lock_guard<std::mutex> lock(video->mutex);
        for (auto& [handle, session] : video->sessions) {
            if (memory == VK_NULL_HANDLE || session->memory != memory) continue;
            std::lock_guard<std::mutex> sessionLock(session->mutex);
            session->memory = VK_NULL_HANDLE;
            session->mapped = nullptr;
        }
    }
    video->next.FreeMemory(device, memory, allocator);
}

const LayerFunction kFunctions[] = {
    {"vkCreateImage", reinterpret_cast<PFN_vkVoidFunction>(&CreateImage)},
    {"vkDestroyImage", reinterpret_cast<PFN_vkVoidFunction>(&DestroyImage)},
    {"vkCreateImageView", reinterpret_cast<PFN_vkVoidFunction>(&CreateImageView)},
    {"vkDestroyImageView", reinterpret_cast<PFN_vkVoidFunction>(&DestroyImageView)},
    {"vkCreateBuffer", reinterpret_cast<PFN_vkVoidFunction>(&CreateBuffer)},
    {"vkDestroyBuffer", reinterpret_cast<PFN_vkVoidFunction>(&DestroyBuffer)},
    {"vkFreeMemory", reinterpret_cast<PFN_vkVoidFunction>(&FreeMemory)},
};

}  // namespace

const LayerFunction* video_resource_functions(uint32_t* count) {
    *count = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
    return kFunctions;
}

}  // namespace vorn::vulkan_layer
