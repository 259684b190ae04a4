#include "emulators/vulkan_layer/layer_extensions.h"

#include <algorithm>
#include <cstring>

#include "emulators/vulkan_layer/external_semaphore_fd.h"
#include "emulators/vulkan_layer/video/video_extensions.h"

namespace vorn::vulkan_layer {

namespace {

struct ExtensionTable {
    EmulatedDeviceExtension entries[uint32_t(EEmulatedExtension::Count)];

    ExtensionTable() {
        entries[uint32_t(EEmulatedExtension::ExternalSemaphoreFd)] = external_semaphore_fd_extension();
        entries[uint32_t(EEmulatedExtension::VideoQueue)] = video_queue_extension();
        entries[uint32_t(EEmulatedExtension::VideoEncodeQueue)] = video_encode_queue_extension();
        entries[uint32_t(EEmulatedExtension::VideoEncodeH264)] = video_encode_h264_extension();
    }
};

const ExtensionTable& table() {
    static const ExtensionTable instance;
    return instance;
}

bool has_extension(const std::vector<VkExtensionProperties>& extensions, const char* name) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [name](const VkExtensionProperties& p) { return std::strcmp(p.extensionName, name) == 0; });
}

}  // namespace

const EmulatedDeviceExtension* emulated_device_extensions(uint32_t* count) {
    *count = uint32_t(EEmulatedExtension::Count);
    return table().entries;
}

bool query_driver_device_extensions(const InstanceData& instance, VkPhysicalDevice physicalDevice,
                                    std::vector<VkExtensionProperties>* extensions) {
    extensions->clear();
    // The list can change between the two calls only in theory; retry then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        uint32_t count = 0;
        VkResult result = instance.next.EnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
        if (result != VK_SUCCESS) return false;
        extensions->resize(count);
        result = instance.next.EnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, extensions->data());
        if (result == VK_INCOMPLETE) continue;
        if (result != VK_SUCCESS) return false;
        extensions->resize(count);
        return true;
    }
    return false;
}

uint32_t missing_extension_mask(const std::vector<VkExtensionProperties>& driverExtensions) {
    uint32_t mask = 0;
    uint32_t count = 0;
    const EmulatedDeviceExtension* emulated = emulated_device_extensions(&count);
    for (uint32_t i = 0; i < count; ++i) {
        if (!has_extension(driverExtensions, emulated[i].properties.extensionName)) mask |= 1u << i;
    }
    if ((mask & extension_bit(EEmulatedExtension::VideoQueue)) == 0) mask &= ~kVideoExtensionBits;
    return mask;
}

uint32_t missing_extensions(InstanceData& instance, VkPhysicalDevice physicalDevice) {
    {
        std::lock_guard<std::mutex> lock(instance.missingMutex);
        auto it = instance.missingExtensions.find(physicalDevice);
        if (it != instance.missingExtensions.end()) return it->second;
    }
    std::vector<VkExtensionProperties> extensions;
    const uint32_t missing =
        query_driver_device_extensions(instance, physicalDevice, &extensions) ? missing_extension_mask(extensions) : 0;
    std::lock_guard<std::mutex> lock(instance.missingMutex);
    instance.missingExtensions[physicalDevice] = missing;
    return missing;
}

PFN_vkVoidFunction find_emulated_function(uint32_t mask, const char* name) {
    uint32_t count = 0;
    const EmulatedDeviceExtension* emulated = emulated_device_extensions(&count);
    for (uint32_t i = 0; i < count; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        for (uint32_t f = 0; f < emulated[i].functionCount; ++f) {
            if (std::strcmp(emulated[i].functions[f].name, name) == 0) return emulated[i].functions[f].function;
        }
    }
    return nullptr;
}

VkResult write_extension_properties(const std::vector<VkExtensionProperties>& extensions, uint32_t* count,
                                    VkExtensionProperties* properties) {
    const uint32_t total = uint32_t(extensions.size());
    if (properties == nullptr) {
        *count = total;
        return VK_SUCCESS;
    }
    const uint32_t written = std::min(*count, total);
    std::copy(extensions.begin(), extensions.begin() + written, properties);
    *count = written;
    return written < total ? VK_INCOMPLETE : VK_SUCCESS;
}

}  // namespace vorn::vulkan_layer
