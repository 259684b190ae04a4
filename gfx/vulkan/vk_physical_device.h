#pragma once
// Choosing the physical device and its queue families. The choices are pure
// functions over what the driver reports, so they can be reasoned about (and
// tested) apart from any installed driver.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

inline constexpr int32_t kVkNoDevice = -1;

// What the selection modes look at of one physical device.
struct VkDeviceCandidate {
    VkPhysicalDeviceType type;
    uint32_t vendorId;
    uint32_t heapCount;
    VkMemoryHeap heaps[VK_MAX_MEMORY_HEAPS];
};

// INTEGRATED 2, DISCRETE 4, VIRTUAL 3, CPU 1, anything else 0.
uint32_t vk_device_type_score(VkPhysicalDeviceType type);
// Intel 0x8086, AMD 0x1002, NVIDIA 0x10DE; 0xFFFF for any other value.
uint32_t vk_vendor_pci_id(uint32_t vendor);
EDeviceVendor vk_vendor_from_pci_id(uint32_t pciId);

// Index of the chosen candidate, kVkNoDevice when none fits the mode.
int32_t vk_select_device_candidate(const VkDeviceCandidate* candidates, uint32_t count, EDeviceSelection selection,
                                   uint32_t value);

// Enumerates the instance's devices and applies the selection mode; null when
// none is chosen ("Vulkan API: No vulkan compatible devices found" when the
// instance has no device at all).
VkPhysicalDevice vk_select_physical_device(VkInstance instance, EDeviceSelection selection, uint32_t value);

struct VkQueueFamilyChoice {
    uint32_t graphicsFamily = kVkNoQueueFamily;
    uint32_t graphicsCount = 0;
    uint32_t videoFamily = kVkNoQueueFamily;
    uint32_t videoCount = 0;
    // The video family also runs copies: it has TRANSFER (or GRAPHICS or COMPUTE, which imply them).
    bool videoTransfers = false;
};

// The last family with GRAPHICS and COMPUTE, and the last with VIDEO_ENCODE,
// each with at most four queues.
VkQueueFamilyChoice vk_choose_queue_families(const VkQueueFamilyProperties* families, uint32_t count);

// The families the device's queues are made on once its capabilities are
// chosen: the video family serves video encode alone, so without it the
// family gets no queues and no resource is shared with it.
VkQueueFamilyChoice vk_queue_families_for(VkQueueFamilyChoice choice, EDeviceCapability capabilities);

// The graphics and the video family when both were found and they differ.
VkSharedQueueFamilies vk_shared_queue_families(const VkQueueFamilyChoice& choice);

}  // namespace vorn
