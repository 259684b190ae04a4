/*
 * Decides which device extensions and features a Vulkan device is created with, from the extension
 * list and feature structures the physical device reports. vk_choose_device_extensions walks fixed
 * name groups and enables a group only when every name in it is offered; otherwise it records the
 * names that are lacking. The resulting choice drives VkDeviceFeatureChain::link, which joins only
 * the feature structures of enabled extensions. The same chain type serves twice: once linked and
 * filled as `supported`, and once linked as `enabled`, into which vk_request_device_features
 * copies the wanted members. The require checks and vk_shader_features read those chains to refuse
 * a device or to describe what shaders may use.
 */
#include "gfx/vulkan/vk_device_features.h"

#include <cstring>

namespace vorn {

namespace {

// This is the only group whose absence stops the choice; link() also keys the two
// extended-dynamic-state feature structures on it.
constexpr const char* kBaseGroup[] = {"VK_KHR_swapchain", "VK_KHR_synchronization2", "VK_EXT_extended_dynamic_state",
                                      "VK_EXT_extended_dynamic_state3"};
// All six names must be offered for RayTracing to be set; the same success sets
// computeShaderDerivatives, so that structure joins the chain only alongside ray tracing.
constexpr const char* kRayTracingGroup[] = {"VK_KHR_acceleration_structure", "VK_KHR_ray_query",
                                            "VK_KHR_ray_tracing_pipeline",   "VK_EXT_descriptor_indexing",
                                            "VK_KHR_compute_shader_derivatives", "VK_KHR_deferred_host_operations"};
// Considered only when no frame debugger is present; success grants ExternalMemory.
constexpr const char* kExternalMemoryGroup[] = {"VK_KHR_external_memory", "VK_KHR_external_memory_fd",
                                                "VK_KHR_external_semaphore_fd"};
// A single-name group is called without a shortfall buffer, so its result survives only as a plain
// bool in the choice.
constexpr const char* kAddressBindingGroup[] = {"VK_EXT_device_address_binding_report"};
constexpr const char* kCustomBorderColorGroup[] = {"VK_EXT_custom_border_color"};
constexpr const char* kVideoEncodeGroup[] = {"VK_KHR_video_queue", "VK_KHR_video_encode_queue",
                                             "VK_KHR_video_encode_h264"};

// Linear scan by exact string comparison; with count 0, or for a name not in the list, it returns
// false. `available` must hold at least `count` entries.
bool offers(const VkExtensionProperties* available, uint32_t count, const char* name) {
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(available[i].extensionName, name) == 0) return true;
    return false;
}

// Appends the group when every name of it is offered; otherwise the names
// it lacks go into `missing` (when given).
template <size_t N>
bool enable_group(VkDeviceExtensionChoice& choice, const VkExtensionProperties* available, uint32_t count,
                  const char* const (&group)[N], char* missing = nullptr) {
    bool complete = true;
    // The first pass only checks, so a partly offered group appends none of its names and the
    // choice never holds half a group.
    for (const char* name : group) {
        if (offers(available, count, name)) continue;
        complete = false;
        // Every absent name is appended, not just the first, so the message lists the whole
        // shortfall.
        if (missing != nullptr) vk_append_name(missing, kVkShortfallLength, name);
    }
    if (!complete) return false;
    // Names are stored as the group's static string pointers, which live for the whole program.
    for (const char* name : group)
        if (choice.count < kVkMaxDeviceExtensions) choice.names[choice.count++] = name;
    return true;
}

// Appends the name of a feature `supported` lacks; false when it lacks it.
bool require(VkBool32 supported, const char* name, char* out, uint32_t size) {
    // Only VK_TRUE counts; any other VkBool32 value is treated as lacking.
    if (supported == VK_TRUE) return true;
    vk_append_name(out, size, name);
    return false;
}

}  // namespace

VkDeviceExtensionChoice vk_choose_device_extensions(const VkExtensionProperties* available, uint32_t count,
                                                    bool frameDebuggerPresent, bool debugLayer) {
    // Starts from the struct's defaults: no capabilities, no names and empty shortfall strings.
    VkDeviceExtensionChoice choice;
    choice.baseSupported = enable_group(choice, available, count, kBaseGroup, choice.missingBase);
    // VORN_ASSERT_MSG yields the condition, so on a device without the base group the choice is
    // returned with baseSupported false and only missingBase filled.
    if (!VORN_ASSERT_MSG(choice.baseSupported, "Vulkan API: The minimum extensions not supported.")) return choice;

    if (enable_group(choice, available, count, kRayTracingGroup, choice.missingRayTracing)) {
        choice.capabilities |= EDeviceCapability::RayTracing;
        choice.computeShaderDerivatives = true;
    }
    // The short-circuit skips the group entirely when a frame debugger is present, so
    // missingExternalMemory stays empty in that case.
    if (!frameDebuggerPresent && enable_group(choice, available, count, kExternalMemoryGroup, choice.missingExternalMemory))
        choice.capabilities |= EDeviceCapability::ExternalMemory;
    // The validation bit needs no device extension; it only mirrors the caller's debugLayer flag.
    if (debugLayer) choice.capabilities |= EDeviceCapability::ValidationLayer;
    // No shortfall buffer is passed, so a missing address binding report leaves no trace beyond
    // the false flag.
    choice.addressBindingReport = enable_group(choice, available, count, kAddressBindingGroup);
    // Samplers that clamp to a border colour chain a custom border colour.
    choice.customBorderColor = enable_group(choice, available, count, kCustomBorderColorGroup);
    if (enable_group(choice, available, count, kVideoEncodeGroup, choice.missingVideoEncode))
        choice.capabilities |= EDeviceCapability::VideoEncode;
    return choice;
}

void* VkDeviceFeatureChain::link(const VkDeviceExtensionChoice& extensions) {
    // Zeroing the whole object clears every pNext and every feature member, so a structure left
    // out of the chain reads as all VK_FALSE. The memset holds only while every member stays a
    // plain Vulkan struct.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    vulkan12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    vulkan13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    extendedDynamicState.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT;
    extendedDynamicState3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT;
    storage16Bit.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES;
    computeShaderDerivatives.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_KHR;
    accelerationStructure.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    rayQuery.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
    rayTracingPipeline.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR;
    customBorderColor.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT;

    // A structure joins the chain only when the extension it belongs to is enabled.
    void** next = nullptr;
    void* head = nullptr;
    // `next` points at the pNext of the last structure joined, and the first call sets `head`
    // instead. Each call therefore extends the chain in call order, and the last pNext stays null
    // from the memset.
    auto append = [&](auto& structure) {
        if (next == nullptr)
            head = &structure;
        else
            *next = &structure;
        next = &structure.pNext;
    };
    // The core 1.2 and 1.3 structures always join, so the returned head is never null.
    append(vulkan12);
    append(vulkan13);
    // Keyed on baseSupported rather than on single names, since the base group is enabled only as
    // a whole.
    if (extensions.baseSupported) {
        append(extendedDynamicState);
        append(extendedDynamicState3);
    }
    append(storage16Bit);
    if (extensions.computeShaderDerivatives) append(computeShaderDerivatives);
    // The three ray-tracing structures follow the RayTracing bit set by
    // vk_choose_device_extensions.
    if (has_any_flag(extensions.capabilities, EDeviceCapability::RayTracing)) {
        append(accelerationStructure);
        append(rayQuery);
        append(rayTracingPipeline);
    }
    if (extensions.customBorderColor) append(customBorderColor);
    return head;
}

// Copies member by member and writes nothing else in `enabled`, so `enabled` should be zeroed and
// linked first to keep unlisted members VK_FALSE. If `supported` was prepared by link() and a
// structure was left out of its chain, that structure is still zero, and copying from it requests
// nothing.
void vk_request_device_features(const VkDeviceFeatureChain& supported, VkDeviceFeatureChain& enabled) {
    const auto& s12 = supported.vulkan12;
    auto& e12 = enabled.vulkan12;
    e12.shaderFloat16 = s12.shaderFloat16;
    e12.shaderInt8 = s12.shaderInt8;
    e12.descriptorIndexing = s12.descriptorIndexing;
    e12.shaderSampledImageArrayNonUniformIndexing = s12.shaderSampledImageArrayNonUniformIndexing;
    e12.descriptorBindingPartiallyBound = s12.descriptorBindingPartiallyBound;
    e12.descriptorBindingVariableDescriptorCount = s12.descriptorBindingVariableDescriptorCount;
    e12.runtimeDescriptorArray = s12.runtimeDescriptorArray;
    e12.scalarBlockLayout = s12.scalarBlockLayout;
    e12.separateDepthStencilLayouts = s12.separateDepthStencilLayouts;
    e12.bufferDeviceAddress = s12.bufferDeviceAddress;
    e12.vulkanMemoryModel = s12.vulkanMemoryModel;
    e12.vulkanMemoryModelDeviceScope = s12.vulkanMemoryModelDeviceScope;
    // Samplers offer the mirror-once address mode.
    e12.samplerMirrorClampToEdge = s12.samplerMirrorClampToEdge;

    enabled.vulkan13.shaderDemoteToHelperInvocation = supported.vulkan13.shaderDemoteToHelperInvocation;
    enabled.vulkan13.synchronization2 = supported.vulkan13.synchronization2;
    enabled.vulkan13.dynamicRendering = supported.vulkan13.dynamicRendering;
    // Shaders built for Vulkan 1.3 declare their workgroup size with LocalSizeId.
    enabled.vulkan13.maintenance4 = supported.vulkan13.maintenance4;

    // A value written into a structure that `enabled`'s chain left out is not reachable from the
    // head that link() returned.
    enabled.extendedDynamicState.extendedDynamicState = supported.extendedDynamicState.extendedDynamicState;
    enabled.extendedDynamicState3.extendedDynamicState3PolygonMode =
        supported.extendedDynamicState3.extendedDynamicState3PolygonMode;
    enabled.extendedDynamicState3.extendedDynamicState3RasterizationSamples =
        supported.extendedDynamicState3.extendedDynamicState3RasterizationSamples;

    enabled.storage16Bit.storageBuffer16BitAccess = supported.storage16Bit.storageBuffer16BitAccess;
    enabled.storage16Bit.uniformAndStorageBuffer16BitAccess = supported.storage16Bit.uniformAndStorageBuffer16BitAccess;

    enabled.computeShaderDerivatives.computeDerivativeGroupQuads = supported.computeShaderDerivatives.computeDerivativeGroupQuads;

    enabled.accelerationStructure.accelerationStructure = supported.accelerationStructure.accelerationStructure;
    enabled.rayQuery.rayQuery = supported.rayQuery.rayQuery;
    enabled.rayTracingPipeline.rayTracingPipeline = supported.rayTracingPipeline.rayTracingPipeline;

    enabled.customBorderColor.customBorderColors = supported.customBorderColor.customBorderColors;
    enabled.customBorderColor.customBorderColorWithoutFormat = supported.customBorderColor.customBorderColorWithoutFormat;
}

bool vk_has_required_features(const VkDeviceFeatureChain& supported, char* out, uint32_t size) {
    // Every barrier is recorded through synchronization 2, every pass draws
    // with dynamic rendering, and every pipeline leaves its topology to the
    // command buffer.
    bool complete = require(supported.vulkan13.synchronization2, "synchronization2", out, size);
    // The require call comes first in each `&&`, so every check runs and appends its name even
    // after an earlier one fails. For example, a device lacking both dynamicRendering and
    // extendedDynamicState gets both names written, and the result is false.
    complete = require(supported.vulkan13.dynamicRendering, "dynamicRendering", out, size) && complete;
    complete = require(supported.extendedDynamicState.extendedDynamicState, "extendedDynamicState", out, size) && complete;
    return complete;
}

// Checks feature members only, since the ray-tracing extensions are decided elsewhere; it uses the
// same evaluation order, so all four names can be reported at once.
bool vk_has_ray_tracing_features(const VkDeviceFeatureChain& supported, char* out, uint32_t size) {
    // Builds and shader binding tables reach their buffers by address.
    bool complete = require(supported.vulkan12.bufferDeviceAddress, "bufferDeviceAddress", out, size);
    complete = require(supported.accelerationStructure.accelerationStructure, "accelerationStructure", out, size) && complete;
    complete = require(supported.rayQuery.rayQuery, "rayQuery", out, size) && complete;
    complete = require(supported.rayTracingPipeline.rayTracingPipeline, "rayTracingPipeline", out, size) && complete;
    return complete;
}

// Reads `enabled` rather than what the device merely supports, so a shader capability counts only
// where its feature was requested.
VkShaderFeatures vk_shader_features(const VkPhysicalDeviceFeatures& core, const VkDeviceFeatureChain& enabled) {
    VkShaderFeatures features;
    features.float16 = enabled.vulkan12.shaderFloat16 == VK_TRUE;
    features.int8 = enabled.vulkan12.shaderInt8 == VK_TRUE;
    // int16, int64, float64 and the extended storage formats come straight from the core features
    // rather than from the chain.
    features.int16 = core.shaderInt16 == VK_TRUE;
    features.int64 = core.shaderInt64 == VK_TRUE;
    features.float64 = core.shaderFloat64 == VK_TRUE;
    features.storageBuffer16BitAccess = enabled.storage16Bit.storageBuffer16BitAccess == VK_TRUE;
    features.storageImageExtendedFormats = core.shaderStorageImageExtendedFormats == VK_TRUE;
    features.runtimeDescriptorArray = enabled.vulkan12.runtimeDescriptorArray == VK_TRUE;
    features.sampledImageArrayNonUniformIndexing = enabled.vulkan12.shaderSampledImageArrayNonUniformIndexing == VK_TRUE;
    features.demoteToHelperInvocation = enabled.vulkan13.shaderDemoteToHelperInvocation == VK_TRUE;
    features.rayQuery = enabled.rayQuery.rayQuery == VK_TRUE;
    features.rayTracingPipeline = enabled.rayTracingPipeline.rayTracingPipeline == VK_TRUE;
    return features;
}

}  // namespace vorn
