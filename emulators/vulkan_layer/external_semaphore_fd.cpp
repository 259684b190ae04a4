/*
 * Builds the table entry that advertises VK_KHR_external_semaphore_fd and supplies its two entry
 * points. Each entry point finds the device's layer data by its dispatch key. It forwards the call
 * unchanged when the layer is not emulating the extension for that device and the next layer
 * supplies the function. Otherwise it fails with an error code and touches no semaphore.
 */
#include "emulators/vulkan_layer/external_semaphore_fd.h"

#include <cstdio>

namespace vorn::vulkan_layer {

namespace {

constexpr uint32_t kBit = extension_bit(EEmulatedExtension::ExternalSemaphoreFd);

// The device's data when the driver answers for the extension itself.
DeviceData* driver_device(VkDevice device) {
    DeviceData* data = find_device(dispatch_key(device));
    // A set bit in emulatedExtensions means this layer supplies the extension for the device, so
    // no driver function may be called; an unknown device also yields null.
    if (data == nullptr || (data->emulatedExtensions & kBit) != 0) return nullptr;
    return data;
}

VKAPI_ATTR VkResult VKAPI_CALL GetSemaphoreFdKHR(VkDevice device, const VkSemaphoreGetFdInfoKHR* getFdInfo, int* fd) {
    if (DeviceData* data = driver_device(device); data != nullptr && data->next.GetSemaphoreFdKHR != nullptr) {
        return data->next.GetSemaphoreFdKHR(device, getFdInfo, fd);
    }
    // No payload can be exported from an emulated semaphore.
    if (fd != nullptr) *fd = -1;
    return VK_ERROR_TOO_MANY_OBJECTS;
}

VKAPI_ATTR VkResult VKAPI_CALL ImportSemaphoreFdKHR(VkDevice device, const VkImportSemaphoreFdInfoKHR* importInfo) {
    if (DeviceData* data = driver_device(device); data != nullptr && data->next.ImportSemaphoreFdKHR != nullptr) {
        return data->next.ImportSemaphoreFdKHR(device, importInfo);
    }
    // The descriptor stays with the caller, as after any failed import.
    return VK_ERROR_INVALID_EXTERNAL_HANDLE;
}

const LayerFunction kFunctions[] = {
    {"vkGetSemaphoreFdKHR", reinterpret_cast<PFN_vkVoidFunction>(&GetSemaphoreFdKHR)},
    {"vkImportSemaphoreFdKHR", reinterpret_cast<PFN_vkVoidFunction>(&ImportSemaphoreFdKHR)},
};

}  // namespace

EmulatedDeviceExtension external_semaphore_fd_extension() {
    EmulatedDeviceExtension extension = {};
    snprintf(extension.properties.extensionName, VK_MAX_EXTENSION_NAME_SIZE, "%s",
             VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME);
    extension.properties.specVersion = VK_KHR_EXTERNAL_SEMAPHORE_FD_SPEC_VERSION;
    extension.functions = kFunctions;
    // The count is derived from the array itself, so adding an entry to kFunctions keeps it in
    // step.
    extension.functionCount = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
    return extension;
}

}  // namespace vorn::vulkan_layer
