#include "gfx/vulkan/vk_memory.h"

#include <cstring>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "gfx/vulkan/vk_buffer.h"

namespace vorn {

uint32_t vk_find_memory_type_in(const VkPhysicalDeviceMemoryProperties& memory, uint32_t typeBits,
                                VkMemoryPropertyFlags required) {
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & required) == required) return i;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) != 0) return i;
    VORN_ASSERT_MSG(false, "Vulkan API: Failed to find suitable memory type.");
    return kVkNoMemoryType;
}

uint32_t vk_find_memory_type(VkPhysicalDevice physicalDevice, uint32_t typeBits, VkMemoryPropertyFlags required) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    return vk_find_memory_type_in(memory, typeBits, required);
}

VkMemoryPropertyFlags vk_memory_type_properties(VkPhysicalDevice physicalDevice, uint32_t typeIndex) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    return typeIndex < memory.memoryTypeCount ? memory.memoryTypes[typeIndex].propertyFlags : 0;
}

uint64_t vk_get_buffer_device_address(GraphicsBuffer* buffer) {
    VkBufferDeviceAddressInfo info = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = buffer->mBuffer;
    uint64_t address = vkGetBufferDeviceAddress(buffer->mDevice->mDevice, &info);
    VORN_ASSERT_MSG(address != 0, "Vulkan API: Buffer address was null.");
    return address;
}

bool vk_device_offers_extension(VkPhysicalDevice physicalDevice, const char* name) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
    PodArray<VkExtensionProperties> extensions(linear);
    extensions.resize(count);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, extensions.data());
    for (uint32_t i = 0; i < count && i < extensions.size(); ++i)
        if (std::strcmp(extensions[i].extensionName, name) == 0) return true;
    return false;
}

}  // namespace vorn
