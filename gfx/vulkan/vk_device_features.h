#pragma once
// Which device extensions are enabled (in groups, each optional group granting
// one capability bit) and which features the device is created with. Both are
// decided from what the physical device reports, so a device is never asked
// for an extension or a feature it does not offer.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

inline constexpr uint32_t kVkMaxDeviceExtensions = 32;

struct VkDeviceExtensionChoice {
    bool baseSupported = false;
    EDeviceCapability capabilities = EDeviceCapability::None;
    bool addressBindingReport = false;
    bool customBorderColor = false;
    bool computeShaderDerivatives = false;
    const char* names[kVkMaxDeviceExtensions] = {};
    uint32_t count = 0;
    // The names of a group the device does not offer, joined by ", "; empty
    // where it offers the whole group (or the group was not considered).
    char missingBase[kVkShortfallLength] = {};
    char missingRayTracing[kVkShortfallLength] = {};
    char missingExternalMemory[kVkShortfallLength] = {};
    char missingVideoEncode[kVkShortfallLength] = {};
};

// Applies the groups in order: base (required), ray tracing, external memory
// (only without a frame debugger), validation layer (no extension), address
// binding report, custom border colours, video encode. Without the base group
// nothing further is considered ("Vulkan API: The minimum extensions not
// supported.").
VkDeviceExtensionChoice vk_choose_device_extensions(const VkExtensionProperties* available, uint32_t count,
                                                    bool frameDebuggerPresent, bool debugLayer);

// The feature structures of the device's creation chain, in chain order.
struct VkDeviceFeatureChain {
    VkPhysicalDeviceVulkan12Features vulkan12;
    VkPhysicalDeviceVulkan13Features vulkan13;
    VkPhysicalDeviceExtendedDynamicStateFeaturesEXT extendedDynamicState;
    VkPhysicalDeviceExtendedDynamicState3FeaturesEXT extendedDynamicState3;
    VkPhysicalDevice16BitStorageFeatures storage16Bit;
    VkPhysicalDeviceComputeShaderDerivativesFeaturesKHR computeShaderDerivatives;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructure;
    VkPhysicalDeviceRayQueryFeaturesKHR rayQuery;
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rayTracingPipeline;
    VkPhysicalDeviceCustomBorderColorFeaturesEXT customBorderColor;

    // Zeroes every structure, sets the sTypes and links the structures the
    // enabled extensions allow; returns the head of the chain.
    void* link(const VkDeviceExtensionChoice& extensions);
};

// The features the shaders need, each kept only where `supported` reports it.
void vk_request_device_features(const VkDeviceFeatureChain& supported, VkDeviceFeatureChain& enabled);

// The features every command buffer and pipeline of the engine uses that
// `supported` lacks, by name and joined by ", " into `out`; false when it
// lacks any. Without them the engine does not start.
bool vk_has_required_features(const VkDeviceFeatureChain& supported, char* out, uint32_t size);
// Likewise for the features ray tracing needs beside its extensions.
bool vk_has_ray_tracing_features(const VkDeviceFeatureChain& supported, char* out, uint32_t size);

// The shader capabilities the enabled features (and the core features, all
// enabled where supported) allow.
VkShaderFeatures vk_shader_features(const VkPhysicalDeviceFeatures& core, const VkDeviceFeatureChain& enabled);

}  // namespace vorn
