// The layer's interface to the Vulkan loader: version negotiation, the
// proc-address functions, and the instance and device life cycle that builds
// the per-object dispatch tables. The interception lists below, with the
// video-encode emulation's, are everything the layer answers itself; every
// other call goes straight to the next layer.

#include <cstring>
#include <memory>
#include <vector>

#include "emulators/vulkan_layer/layer_dispatch.h"
#include "emulators/vulkan_layer/layer_extensions.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_extensions.h"

namespace vorn::vulkan_layer {

namespace {

using layer_links::find_link_info;
using layer_links::find_loader_info;

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name);

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* createInfo,
                                              const VkAllocationCallbacks* allocator, VkInstance* instance) {
    auto* link = find_link_info<VkLayerInstanceCreateInfo>(createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (link == nullptr || link->u.pLayerInfo == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    PFN_GetPhysicalDeviceProcAddr nextGetPhysicalDeviceProcAddr = link->u.pLayerInfo->pfnNextGetPhysicalDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;

    auto nextCreateInstance =
        reinterpret_cast<PFN_vkCreateInstance>(nextGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
    if (nextCreateInstance == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    VkResult result = nextCreateInstance(createInfo, allocator, instance);
    if (result != VK_SUCCESS) return result;

    auto* data = new InstanceData();
    data->instance = *instance;
    data->next.GetInstanceProcAddr = nextGetInstanceProcAddr;
    data->next.GetPhysicalDeviceProcAddr = nextGetPhysicalDeviceProcAddr;
    data->next.DestroyInstance =
        reinterpret_cast<PFN_vkDestroyInstance>(nextGetInstanceProcAddr(*instance, "vkDestroyInstance"));
    data->next.EnumerateDeviceExtensionProperties = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        nextGetInstanceProcAddr(*instance, "vkEnumerateDeviceExtensionProperties"));
    data->next.GetPhysicalDeviceQueueFamilyProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        nextGetInstanceProcAddr(*instance, "vkGetPhysicalDeviceQueueFamilyProperties"));
    data->next.GetPhysicalDeviceQueueFamilyProperties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>(
        nextGetInstanceProcAddr(*instance, "vkGetPhysicalDeviceQueueFamilyProperties2"));
    data->next.GetPhysicalDeviceMemoryProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        nextGetInstanceProcAddr(*instance, "vkGetPhysicalDeviceMemoryProperties"));
    register_instance(dispatch_key(*instance), data);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    if (instance == VK_NULL_HANDLE) return;
    InstanceData* data = unregister_instance(dispatch_key(instance));
    if (data == nullptr) return;
    data->next.DestroyInstance(instance, allocator);
    delete data;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice, const char* layerName,
                                                                  uint32_t* count, VkExtensionProperties* properties) {
    std::vector<VkExtensionProperties> extensions;
    if (layerName != nullptr && std::strcmp(layerName, kLayerName) == 0) {
        // The layer's own list: every extension it can stand in for.
        uint32_t emulatedCount = 0;
        const EmulatedDeviceExtension* emulated = emulated_device_extensions(&emulatedCount);
        for (uint32_t i = 0; i < emulatedCount; ++i) extensions.push_back(emulated[i].properties);
        return write_extension_properties(extensions, count, properties);
    }
    InstanceData* instance = find_instance(dispatch_key(physicalDevice));
    if (instance == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    if (layerName != nullptr) {
        return instance->next.EnumerateDeviceExtensionProperties(physicalDevice, layerName, count, properties);
    }
    if (!query_driver_device_extensions(*instance, physicalDevice, &extensions)) {
        return instance->next.EnumerateDeviceExtensionProperties(physicalDevice, nullptr, count, properties);
    }
    const uint32_t missing = missing_extension_mask(extensions);
    uint32_t emulatedCount = 0;
    const EmulatedDeviceExtension* emulated = emulated_device_extensions(&emulatedCount);
    for (uint32_t i = 0; i < emulatedCount; ++i) {
        if ((missing & (1u << i)) != 0) extensions.push_back(emulated[i].properties);
    }
    return write_extension_properties(extensions, count, properties);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* createInfo,
                                            const VkAllocationCallbacks* allocator, VkDevice* device) {
    InstanceData* instance = find_instance(dispatch_key(physicalDevice));
    auto* link = find_link_info<VkLayerDeviceCreateInfo>(createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (instance == nullptr || link == nullptr || link->u.pLayerInfo == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto nextCreateDevice =
        reinterpret_cast<PFN_vkCreateDevice>(nextGetInstanceProcAddr(instance->instance, "vkCreateDevice"));
    if (nextCreateDevice == nullptr) return VK_ERROR_INITIALIZATION_FAILED;

    // Requested extensions the layer stands in for are answered here and never
    // reach the driver, which would refuse them.
    const uint32_t missing = missing_extensions(*instance, physicalDevice);
    uint32_t emulatedCount = 0;
    const EmulatedDeviceExtension* emulated = emulated_device_extensions(&emulatedCount);
    uint32_t enabledEmulated = 0;
    std::vector<const char*> driverNames;
    for (uint32_t n = 0; n < createInfo->enabledExtensionCount; ++n) {
        const char* name = createInfo->ppEnabledExtensionNames[n];
        bool answeredHere = false;
        for (uint32_t i = 0; i < emulatedCount; ++i) {
            if ((missing & (1u << i)) != 0 && std::strcmp(name, emulated[i].properties.extensionName) == 0) {
                enabledEmulated |= 1u << i;
                answeredHere = true;
            }
        }
        if (!answeredHere) driverNames.push_back(name);
    }
    VkDeviceCreateInfo driverCreateInfo = *createInfo;
    driverCreateInfo.enabledExtensionCount = uint32_t(driverNames.size());
    driverCreateInfo.ppEnabledExtensionNames = driverNames.empty() ? nullptr : driverNames.data();

    // The emulated video family's queue is the driver's queue 0 of family 0,
    // which therefore has to exist.
    const bool video = (enabledEmulated & kVideoExtensionBits) != 0;
    uint32_t driverFamilyCount = 0;
    instance->next.GetPhysicalDeviceQueueFamilyProperties(physicalDevice, &driverFamilyCount, nullptr);
    std::vector<VkDeviceQueueCreateInfo> queues;
    static const float kPriority = 1.0f;
    if (video) {
        bool family0 = false;
        for (uint32_t i = 0; i < createInfo->queueCreateInfoCount; ++i) {
            const VkDeviceQueueCreateInfo& queue = createInfo->pQueueCreateInfos[i];
            if (queue.queueFamilyIndex == driverFamilyCount) continue;
            family0 = family0 || queue.queueFamilyIndex == 0;
            queues.push_back(queue);
        }
        if (!family0) queues.push_back({VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &kPriority});
        driverCreateInfo.queueCreateInfoCount = uint32_t(queues.size());
        driverCreateInfo.pQueueCreateInfos = queues.data();
    }

    VkResult result = nextCreateDevice(physicalDevice, &driverCreateInfo, allocator, device);
    if (result != VK_SUCCESS) return result;
    std::unique_ptr<VideoDevice> videoDevice;
    if (video) {
        auto* loaderData = find_loader_info<VkLayerDeviceCreateInfo>(createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO,
                                                                     VK_LOADER_DATA_CALLBACK);
        videoDevice = create_video_device(*device, physicalDevice, driverFamilyCount, nextGetDeviceProcAddr,
                                          loaderData != nullptr ? loaderData->u.pfnSetDeviceLoaderData : nullptr, *instance);
        if (videoDevice == nullptr) {
            auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(nextGetDeviceProcAddr(*device, "vkDestroyDevice"));
            destroy(*device, allocator);
            *device = VK_NULL_HANDLE;
            return VK_ERROR_EXTENSION_NOT_PRESENT;
        }
    }

    auto* data = new DeviceData();
    data->device = *device;
    data->physicalDevice = physicalDevice;
    data->emulatedExtensions = enabledEmulated;
    data->video = videoDevice.release();
    data->next.GetDeviceProcAddr = nextGetDeviceProcAddr;
    data->next.DestroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(nextGetDeviceProcAddr(*device, "vkDestroyDevice"));
    if ((enabledEmulated & extension_bit(EEmulatedExtension::ExternalSemaphoreFd)) == 0) {
        data->next.GetSemaphoreFdKHR =
            reinterpret_cast<PFN_vkGetSemaphoreFdKHR>(nextGetDeviceProcAddr(*device, "vkGetSemaphoreFdKHR"));
        data->next.ImportSemaphoreFdKHR =
            reinterpret_cast<PFN_vkImportSemaphoreFdKHR>(nextGetDeviceProcAddr(*device, "vkImportSemaphoreFdKHR"));
    }
    register_device(dispatch_key(*device), data);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    if (device == VK_NULL_HANDLE) return;
    DeviceData* data = find_device(dispatch_key(device));
    if (data == nullptr) return;
    // The emulation's driver objects go before the device.
    if (data->video != nullptr) {
        destroy_video_device(data->video);
        delete data->video;
        data->video = nullptr;
    }
    unregister_device(dispatch_key(device));
    data->next.DestroyDevice(device, allocator);
    delete data;
}

// Instance-level calls the layer answers itself.
const LayerFunction kInstanceFunctions[] = {
    {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetInstanceProcAddr)},
    {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance)},
    {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(&DestroyInstance)},
    {"vkEnumerateDeviceExtensionProperties", reinterpret_cast<PFN_vkVoidFunction>(&EnumerateDeviceExtensionProperties)},
    {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(&CreateDevice)},
};

// Device-level calls the layer answers itself, besides the entry points of the
// emulated extensions a device enabled.
const LayerFunction kDeviceFunctions[] = {
    {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr)},
    {"vkDestroyDevice", reinterpret_cast<PFN_vkVoidFunction>(&DestroyDevice)},
};

template <size_t N>
PFN_vkVoidFunction find_function(const LayerFunction (&functions)[N], const char* name) {
    for (const LayerFunction& entry : functions) {
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    }
    return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name) {
    if (name == nullptr) return nullptr;
    if (PFN_vkVoidFunction function = find_function(kInstanceFunctions, name)) return function;
    if (PFN_vkVoidFunction function = find_video_physical_device_function(name)) return function;
    if (PFN_vkVoidFunction function = find_function(kDeviceFunctions, name)) return function;
    // Asked without a device, offer the emulated entry points; they forward to
    // the driver on devices whose driver has the extension.
    if (PFN_vkVoidFunction function = find_emulated_function(~0u, name)) return function;
    if (instance == VK_NULL_HANDLE) return nullptr;
    InstanceData* data = find_instance(dispatch_key(instance));
    return data == nullptr ? nullptr : data->next.GetInstanceProcAddr(instance, name);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    if (name == nullptr || device == VK_NULL_HANDLE) return nullptr;
    if (PFN_vkVoidFunction function = find_function(kDeviceFunctions, name)) return function;
    DeviceData* data = find_device(dispatch_key(device));
    if (data == nullptr) return nullptr;
    if (PFN_vkVoidFunction function = find_emulated_function(data->emulatedExtensions, name)) return function;
    if (data->video != nullptr)
        if (PFN_vkVoidFunction function = find_video_device_function(*data->video, name)) return function;
    return data->next.GetDeviceProcAddr(device, name);
}

// Physical-device functions the loader does not know itself (newer than it)
// are looked up here: the layer's own, else the next layer's.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetPhysicalDeviceProcAddr(VkInstance instance, const char* name) {
    if (name == nullptr) return nullptr;
    if (PFN_vkVoidFunction function = find_video_physical_device_function(name)) return function;
    InstanceData* data = find_instance(dispatch_key(instance));
    if (data == nullptr || data->next.GetPhysicalDeviceProcAddr == nullptr) return nullptr;
    return data->next.GetPhysicalDeviceProcAddr(instance, name);
}

}  // namespace

}  // namespace vorn::vulkan_layer

extern "C" __attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* negotiation) {
    if (negotiation == nullptr || negotiation->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (negotiation->loaderLayerInterfaceVersion < 2) return VK_ERROR_INITIALIZATION_FAILED;
    negotiation->loaderLayerInterfaceVersion = 2;
    negotiation->pfnGetInstanceProcAddr = &vorn::vulkan_layer::GetInstanceProcAddr;
    negotiation->pfnGetDeviceProcAddr = &vorn::vulkan_layer::GetDeviceProcAddr;
    negotiation->pfnGetPhysicalDeviceProcAddr = &vorn::vulkan_layer::GetPhysicalDeviceProcAddr;
    return VK_SUCCESS;
}
