#pragma once
// Memory-type choice and device addresses, shared by every resource kind.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

inline constexpr uint32_t kVkNoMemoryType = 0xFFFFFFFF;

// The first type allowed by typeBits whose properties contain all of
// required; failing that the first allowed type whatever its properties;
// failing that kVkNoMemoryType with "Vulkan API: Failed to find suitable memory type.".
uint32_t vk_find_memory_type(VkPhysicalDevice physicalDevice, uint32_t typeBits, VkMemoryPropertyFlags required);
uint32_t vk_find_memory_type_in(const VkPhysicalDeviceMemoryProperties& memory, uint32_t typeBits,
                                VkMemoryPropertyFlags required);

// Property flags of a memory type of the device (0 for kVkNoMemoryType).
VkMemoryPropertyFlags vk_memory_type_properties(VkPhysicalDevice physicalDevice, uint32_t typeIndex);

// vkAllocateMemory within what the device allows, counted against it: false,
// with a line naming `what` and the reason, when the device already holds
// maxMemoryAllocationCount allocations, the allocation is larger than its
// heap, no memory type was found, or the driver refuses it.
bool vk_allocate_memory(GraphicsDevice* device, const VkMemoryAllocateInfo& info, const char* what, VkDeviceMemory* outMemory);
// vkFreeMemory of what vk_allocate_memory made with that size and type.
void vk_free_memory(GraphicsDevice* device, VkDeviceMemory memory, VkDeviceSize size, uint32_t memoryType);

// What the heap of the first memory type with the properties (any type when
// none has them) can still take.
DeviceMemoryRoom vk_device_memory_room(GraphicsDevice* device, VkMemoryPropertyFlags properties);

// vkGetBufferDeviceAddress; 0 logs "Vulkan API: Buffer address was null.".
uint64_t vk_get_buffer_device_address(GraphicsBuffer* buffer);

// True when the physical device offers the named device extension.
bool vk_device_offers_extension(VkPhysicalDevice physicalDevice, const char* name);

}  // namespace vorn
