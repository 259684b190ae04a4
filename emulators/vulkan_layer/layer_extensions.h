#pragma once
// The device extensions the layer can stand in for. Each entry names the
// extension and the device entry points it adds; on a device whose driver
// lacks the extension the layer reports it, keeps it out of the driver's
// device-creation list, and answers its entry points itself.
//
// A new emulation adds its entry to the table in layer_extensions.cpp and its
// entry points in a file of its own. The video-encode extensions carry no
// entry points in the table: their device functions (and the core functions
// the emulation intercepts) are answered only on devices that enabled them.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "emulators/vulkan_layer/layer_dispatch.h"

namespace vorn::vulkan_layer {

inline constexpr const char* kLayerName = "VK_LAYER_VORN_platform_emulation";

// Indices into the table, and bits of DeviceData::emulatedExtensions.
enum class EEmulatedExtension : uint32_t {
    ExternalSemaphoreFd = 0,
    VideoQueue,
    VideoEncodeQueue,
    VideoEncodeH264,
    Count,
};

inline constexpr uint32_t kVideoExtensionBits = (1u << uint32_t(EEmulatedExtension::VideoQueue)) |
                                                (1u << uint32_t(EEmulatedExtension::VideoEncodeQueue)) |
                                                (1u << uint32_t(EEmulatedExtension::VideoEncodeH264));

inline constexpr uint32_t extension_bit(EEmulatedExtension extension) { return 1u << uint32_t(extension); }

struct LayerFunction {
    const char* name;
    PFN_vkVoidFunction function;
};

struct EmulatedDeviceExtension {
    VkExtensionProperties properties;
    const LayerFunction* functions;
    uint32_t functionCount;
};

// The table, in EEmulatedExtension order.
const EmulatedDeviceExtension* emulated_device_extensions(uint32_t* count);

// The device extensions of everything below the layer.
bool query_driver_device_extensions(const InstanceData& instance, VkPhysicalDevice physicalDevice,
                                    std::vector<VkExtensionProperties>* extensions);
// Bits of the emulated extensions missing from a driver's list. Video encode
// is emulated whole or not at all: on a driver with video queues of its own,
// none of the three is.
uint32_t missing_extension_mask(const std::vector<VkExtensionProperties>& driverExtensions);
// The same for a physical device, asked of its driver once and remembered.
uint32_t missing_extensions(InstanceData& instance, VkPhysicalDevice physicalDevice);
// The layer's own function for name when an extension in mask provides it.
PFN_vkVoidFunction find_emulated_function(uint32_t mask, const char* name);

// The usual two-call protocol: the count when properties is null, else as many
// as fit, with VK_INCOMPLETE when some did not.
VkResult write_extension_properties(const std::vector<VkExtensionProperties>& extensions, uint32_t* count,
                                    VkExtensionProperties* properties);

}  // namespace vorn::vulkan_layer
