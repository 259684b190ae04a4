#pragma once
// What the layer remembers about each instance and device it sits in: the next
// layer's entry points (its dispatch table) and the emulation state of the
// object. Objects are found by their dispatch key, the loader's dispatch-table
// pointer stored at the start of every dispatchable handle, so a physical
// device finds its instance and a queue or command buffer finds its device.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "emulators/layer_loader_links.h"

namespace vorn::vulkan_layer {

struct VideoDevice;

// The next layer's instance-level functions the layer calls.
struct InstanceDispatch {
    PFN_vkGetInstanceProcAddr GetInstanceProcAddr = nullptr;
    PFN_GetPhysicalDeviceProcAddr GetPhysicalDeviceProcAddr = nullptr;
    PFN_vkDestroyInstance DestroyInstance = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties EnumerateDeviceExtensionProperties = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties GetPhysicalDeviceQueueFamilyProperties = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties2 GetPhysicalDeviceQueueFamilyProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties GetPhysicalDeviceMemoryProperties = nullptr;
};

// The next layer's device-level functions the layer calls.
struct DeviceDispatch {
    PFN_vkGetDeviceProcAddr GetDeviceProcAddr = nullptr;
    PFN_vkDestroyDevice DestroyDevice = nullptr;
    PFN_vkGetSemaphoreFdKHR GetSemaphoreFdKHR = nullptr;
    PFN_vkImportSemaphoreFdKHR ImportSemaphoreFdKHR = nullptr;
};

struct InstanceData {
    VkInstance instance = VK_NULL_HANDLE;
    InstanceDispatch next;
    // Per physical device, the emulated extensions its driver lacks (bits of
    // layer_extensions.h), found on first use.
    std::mutex missingMutex;
    std::unordered_map<VkPhysicalDevice, uint32_t> missingExtensions;
};

struct DeviceData {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    DeviceDispatch next;
    // Bit i set: emulated device extension i (layer_extensions.h) was enabled
    // by the application and is answered by the layer, not the driver.
    uint32_t emulatedExtensions = 0;
    // The video-encode emulation's state when the device enabled it.
    VideoDevice* video = nullptr;
};

using layer_links::dispatch_key;

// Registration takes ownership; the getters return null for unknown objects.
void register_instance(void* key, InstanceData* data);
InstanceData* find_instance(void* key);
InstanceData* unregister_instance(void* key);

void register_device(void* key, DeviceData* data);
DeviceData* find_device(void* key);
DeviceData* unregister_device(void* key);

}  // namespace vorn::vulkan_layer
