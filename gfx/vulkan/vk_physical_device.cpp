/*
 * Selects a physical device and its queue families from what the driver reports.
 * vk_select_physical_device copies each device's type, vendor ID and memory heaps into
 * VkDeviceCandidate records. vk_select_device_candidate then applies one of three modes to those
 * plain records and returns an index, so the choice itself makes no Vulkan call. The queue-family
 * functions likewise work on copied properties. vk_choose_queue_families finds the
 * graphics-and-compute and video-encode families, vk_queue_families_for drops the video family
 * unless video encode is enabled, and vk_shared_queue_families lists the two families that
 * resources must be shared between.
 */
#include "gfx/vulkan/vk_physical_device.h"

#include <algorithm>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"

namespace vorn {

// select_best prefers the higher score and treats 0 as an unscored type.
uint32_t vk_device_type_score(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 3;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
        default: return 0;
    }
}

// Takes an EDeviceVendor value as an integer, because the ByVendor mode passes it in the
// selection's uint32_t value.
uint32_t vk_vendor_pci_id(uint32_t vendor) {
    switch (vendor) {
        case uint32_t(EDeviceVendor::Intel): return 0x8086;
        case uint32_t(EDeviceVendor::AMD): return 0x1002;
        case uint32_t(EDeviceVendor::NVIDIA): return 0x10DE;
        default: return 0xFFFF;
    }
}

// Maps the three known IDs back to their vendors; any other ID gives Other.
EDeviceVendor vk_vendor_from_pci_id(uint32_t pciId) {
    switch (pciId) {
        case 0x8086: return EDeviceVendor::Intel;
        case 0x1002: return EDeviceVendor::AMD;
        case 0x10DE: return EDeviceVendor::NVIDIA;
        default: return EDeviceVendor::Other;
    }
}

namespace {

// Device type first, then the largest device-local heap. A scored device may
// replace a best of lower or equal score; an unscored one only an unscored best.
int32_t select_best(const VkDeviceCandidate* candidates, uint32_t count) {
    bool haveBest = false;
    uint32_t bestScore = 0;
    uint64_t bestHeap = 0;
    int32_t bestIndex = kVkNoDevice;
    for (uint32_t d = 0; d < count; ++d) {
        const VkDeviceCandidate& candidate = candidates[d];
        uint32_t score = vk_device_type_score(candidate.type);
        for (uint32_t h = 0; h < candidate.heapCount; ++h) {
            // Recomputed for each heap because the device may have become the best on an earlier
            // heap; its own later heaps still qualify, since its score then equals bestScore.
            bool mayTakeOver = score > 0 ? (!haveBest || score >= bestScore) : (!haveBest || bestScore == 0);
            const VkMemoryHeap& heap = candidate.heaps[h];
            // Only device-local heaps count, and the size must be strictly larger, so on a tie the
            // earlier device keeps its place. Example: a discrete device (4) with an 8 GiB local
            // heap, then an integrated one (2) with 16 GiB: the integrated device may not take
            // over, so index 0 is returned.
            if (mayTakeOver && (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0 && heap.size > bestHeap) {
                haveBest = true;
                bestScore = score;
                bestHeap = heap.size;
                bestIndex = int32_t(d);
            }
        }
    }
    // kVkNoDevice when no candidate has a device-local heap larger than zero.
    return bestIndex;
}

int32_t select_by_vendor(const VkDeviceCandidate* candidates, uint32_t count, uint32_t vendor) {
    uint32_t pciId = vk_vendor_pci_id(vendor);
    uint64_t bestHeap = 0;
    int32_t bestIndex = kVkNoDevice;
    for (uint32_t d = 0; d < count; ++d) {
        // Candidates of other vendors are skipped entirely; an unknown vendor value maps to 0xFFFF
        // and matches only a device that reports that ID.
        if (candidates[d].vendorId != pciId) continue;
        for (uint32_t h = 0; h < candidates[d].heapCount; ++h) {
            const VkMemoryHeap& heap = candidates[d].heaps[h];
            // The first device-local heap of a matching device is taken even at size zero; after
            // that, only a larger heap replaces it.
            if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0 && (bestIndex == kVkNoDevice || heap.size > bestHeap)) {
                bestHeap = heap.size;
                bestIndex = int32_t(d);
            }
        }
    }
    return bestIndex;
}

}  // namespace

int32_t vk_select_device_candidate(const VkDeviceCandidate* candidates, uint32_t count, EDeviceSelection selection,
                                   uint32_t value) {
    switch (selection) {
        case EDeviceSelection::BestDevice: return select_best(candidates, count);
        case EDeviceSelection::ByVendor: return select_by_vendor(candidates, count, value);
        // ByIndex ignores device properties and only checks that the index is below count.
        case EDeviceSelection::ByIndex: return value < count ? int32_t(value) : kVkNoDevice;
        default: return kVkNoDevice;
    }
}

VkPhysicalDevice vk_select_physical_device(VkInstance instance, EDeviceSelection selection, uint32_t value) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);

    uint32_t count = 0;
    // The first call learns the device count; zero devices asserts and returns null.
    vk_check(vkEnumeratePhysicalDevices(instance, &count, nullptr), "Vulkan API: Failed to enumerate physical devices.");
    if (!VORN_ASSERT_MSG(count > 0, "Vulkan API: No vulkan compatible devices found")) return VK_NULL_HANDLE;

    PodArray<VkPhysicalDevice> devices(linear);
    devices.resize(count);
    VkResult result = vkEnumeratePhysicalDevices(instance, &count, devices.data());
    // VK_INCOMPLETE is accepted because the device list can change between the two calls; count
    // then holds how many handles were written, and the array is shrunk to that number.
    if (result != VK_INCOMPLETE) vk_check(result, "Vulkan API: Failed to enumerate physical devices.");
    devices.resize(count);

    PodArray<VkDeviceCandidate> candidates(linear);
    candidates.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(devices[i], &properties);
        VkPhysicalDeviceMemoryProperties memory;
        vkGetPhysicalDeviceMemoryProperties(devices[i], &memory);
        VkDeviceCandidate& candidate = candidates[i];
        candidate.type = properties.deviceType;
        candidate.vendorId = properties.vendorID;
        // Clamped so that a larger reported heap count never copies past the candidate's fixed
        // heap array.
        candidate.heapCount = std::min<uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
        std::copy(memory.memoryHeaps, memory.memoryHeaps + candidate.heapCount, candidate.heaps);
    }

    int32_t chosen = vk_select_device_candidate(candidates.data(), count, selection, value);
    return chosen == kVkNoDevice ? VK_NULL_HANDLE : devices[uint32_t(chosen)];
}

VkQueueFamilyChoice vk_choose_queue_families(const VkQueueFamilyProperties* families, uint32_t count) {
    VkQueueFamilyChoice choice;
    constexpr VkQueueFlags kGraphicsCompute = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    for (uint32_t i = 0; i < count; ++i) {
        // Queue counts are capped at kVkMaxQueuesPerFamily.
        uint32_t queues = std::min(families[i].queueCount, kVkMaxQueuesPerFamily);
        // Later matches overwrite earlier ones, so the last matching family wins. Example: if
        // families 0 and 2 both have graphics and compute, graphicsFamily is 2.
        if ((families[i].queueFlags & kGraphicsCompute) == kGraphicsCompute) {
            choice.graphicsFamily = i;
            choice.graphicsCount = queues;
        }
        if ((families[i].queueFlags & VK_QUEUE_VIDEO_ENCODE_BIT_KHR) != 0) {
            choice.videoFamily = i;
            choice.videoCount = queues;
            constexpr VkQueueFlags kCopies = VK_QUEUE_TRANSFER_BIT | VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
            // True when the video family also has any of transfer, graphics or compute.
            choice.videoTransfers = (families[i].queueFlags & kCopies) != 0;
        }
    }
    return choice;
}

VkQueueFamilyChoice vk_queue_families_for(VkQueueFamilyChoice choice, EDeviceCapability capabilities) {
    // With video encode enabled the choice is returned unchanged; otherwise the video family is
    // cleared, so no queue is made on it.
    if (has_any_flag(capabilities, EDeviceCapability::VideoEncode)) return choice;
    choice.videoFamily = kVkNoQueueFamily;
    choice.videoCount = 0;
    choice.videoTransfers = false;
    return choice;
}

VkSharedQueueFamilies vk_shared_queue_families(const VkQueueFamilyChoice& choice) {
    VkSharedQueueFamilies shared;
    // The list stays empty when either family is missing or both are the same family. Example:
    // graphics 0 and video 2 give count 2 with indices {0, 2}.
    if (choice.graphicsFamily == kVkNoQueueFamily || choice.videoFamily == kVkNoQueueFamily ||
        choice.graphicsFamily == choice.videoFamily)
        return shared;
    shared.count = 2;
    shared.indices[0] = choice.graphicsFamily;
    shared.indices[1] = choice.videoFamily;
    return shared;
}

}  // namespace vorn
