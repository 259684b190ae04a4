#include "emulators/vulkan_layer/video/video_physical_device.h"

#include <vector>

#include "emulators/vulkan_layer/layer_dispatch.h"
#include "emulators/vulkan_layer/video/video_capabilities.h"

namespace vorn::vulkan_layer {

namespace {

// The instance of a physical device and whether the emulation answers for it.
struct PhysicalDevice {
    InstanceData* instance;
    bool emulated;
};

PhysicalDevice lookup(VkPhysicalDevice physicalDevice) {
    InstanceData* instance = find_instance(dispatch_key(physicalDevice));
    if (instance == nullptr) return {nullptr, false};
    const uint32_t missing = missing_extensions(*instance, physicalDevice);
    return {instance, (missing & extension_bit(EEmulatedExtension::VideoQueue)) != 0};
}

template <class Fn>
Fn driver_function(const InstanceData& instance, const char* name) {
    return reinterpret_cast<Fn>(instance.next.GetInstanceProcAddr(instance.instance, name));
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice physicalDevice, uint32_t* count,
                                                                  VkQueueFamilyProperties* properties) {
    const PhysicalDevice device = lookup(physicalDevice);
    const auto next = device.instance->next.GetPhysicalDeviceQueueFamilyProperties;
    if (!device.emulated) return next(physicalDevice, count, properties);
    uint32_t driverCount = 0;
    next(physicalDevice, &driverCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(driverCount);
    next(physicalDevice, &driverCount, families.data());
    if (driverCount == 0) return next(physicalDevice, count, properties);
    families.push_back(emulated_queue_family(families[0]));
    if (properties == nullptr) {
        *count = uint32_t(families.size());
        return;
    }
    *count = std::min(*count, uint32_t(families.size()));
    for (uint32_t i = 0; i < *count; ++i) properties[i] = families[i];
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties2(VkPhysicalDevice physicalDevice, uint32_t* count,
                                                                   VkQueueFamilyProperties2* properties) {
    const PhysicalDevice device = lookup(physicalDevice);
    auto next = device.instance->next.GetPhysicalDeviceQueueFamilyProperties2;
    if (next == nullptr) next = driver_function<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>(*device.instance,
                                                                                               "vkGetPhysicalDeviceQueueFamilyProperties2KHR");
    if (!device.emulated) return next(physicalDevice, count, properties);
    uint32_t driverCount = 0;
    next(physicalDevice, &driverCount, nullptr);
    if (properties == nullptr) {
        *count = driverCount + (driverCount != 0 ? 1 : 0);
        return;
    }
    const uint32_t total = driverCount + (driverCount != 0 ? 1 : 0);
    const uint32_t written = std::min(*count, total);
    // The driver does not know the video structures: they are taken out of
    // each family's chain for the call and filled here.
    std::vector<void*> chains(written);
    for (uint32_t i = 0; i < written; ++i) {
        chains[i] = properties[i].pNext;
        auto** link = reinterpret_cast<VkBaseOutStructure**>(&properties[i].pNext);
        while (*link != nullptr) {
            if ((*link)->sType == VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR ||
                (*link)->sType == VK_STRUCTURE_TYPE_QUEUE_FAMILY_QUERY_RESULT_STATUS_PROPERTIES_KHR)
                *link = (*link)->pNext;
            else
                link = &(*link)->pNext;
        }
    }
    uint32_t driverWritten = std::min(written, driverCount);
    next(physicalDevice, &driverWritten, properties);
    if (written > driverCount) properties[driverCount].queueFamilyProperties = emulated_queue_family(properties[0].queueFamilyProperties);
    for (uint32_t i = 0; i < written; ++i) {
        properties[i].pNext = chains[i];
        fill_queue_family_video_properties(properties[i].pNext, i == driverCount);
    }
    *count = written;
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceVideoCapabilitiesKHR(VkPhysicalDevice physicalDevice,
                                                                     const VkVideoProfileInfoKHR* profile,
                                                                     VkVideoCapabilitiesKHR* capabilities) {
    const PhysicalDevice device = lookup(physicalDevice);
    if (!device.emulated) {
        auto next = driver_function<PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR>(*device.instance,
                                                                                 "vkGetPhysicalDeviceVideoCapabilitiesKHR");
        return next != nullptr ? next(physicalDevice, profile, capabilities) : VK_ERROR_EXTENSION_NOT_PRESENT;
    }
    return video_capabilities(profile, capabilities);
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceVideoFormatPropertiesKHR(VkPhysicalDevice physicalDevice,
                                                                         const VkPhysicalDeviceVideoFormatInfoKHR* info,
                                                                         uint32_t* count, VkVideoFormatPropertiesKHR* properties) {
    const PhysicalDevice device = lookup(physicalDevice);
    if (!device.emulated) {
        auto next = driver_function<PFN_vkGetPhysicalDeviceVideoFormatPropertiesKHR>(
            *device.instance, "vkGetPhysicalDeviceVideoFormatPropertiesKHR");
        return next != nullptr ? next(physicalDevice, info, count, properties) : VK_ERROR_EXTENSION_NOT_PRESENT;
    }
    return video_format_properties(info, count, properties);
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceVideoEncodeQualityLevelPropertiesKHR(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceVideoEncodeQualityLevelInfoKHR* info,
    VkVideoEncodeQualityLevelPropertiesKHR* properties) {
    const PhysicalDevice device = lookup(physicalDevice);
    if (!device.emulated) {
        auto next = driver_function<PFN_vkGetPhysicalDeviceVideoEncodeQualityLevelPropertiesKHR>(
            *device.instance, "vkGetPhysicalDeviceVideoEncodeQualityLevelPropertiesKHR");
        return next != nullptr ? next(physicalDevice, info, properties) : VK_ERROR_EXTENSION_NOT_PRESENT;
    }
    return video_quality_level_properties(info, properties);
}

const LayerFunction kFunctions[] = {
    {"vkGetPhysicalDeviceQueueFamilyProperties", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceQueueFamilyProperties)},
    {"vkGetPhysicalDeviceQueueFamilyProperties2", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceQueueFamilyProperties2)},
    {"vkGetPhysicalDeviceQueueFamilyProperties2KHR", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceQueueFamilyProperties2)},
    {"vkGetPhysicalDeviceVideoCapabilitiesKHR", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceVideoCapabilitiesKHR)},
    {"vkGetPhysicalDeviceVideoFormatPropertiesKHR", reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceVideoFormatPropertiesKHR)},
    {"vkGetPhysicalDeviceVideoEncodeQualityLevelPropertiesKHR",
     reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceVideoEncodeQualityLevelPropertiesKHR)},
};

}  // namespace

const LayerFunction* video_physical_device_functions(uint32_t* count) {
    *count = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
    return kFunctions;
}

}  // namespace vorn::vulkan_layer
