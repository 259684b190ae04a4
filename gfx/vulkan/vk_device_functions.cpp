/*
 * Fills the GraphicsDevice's function pointers after the device is created. Core entry points are
 * taken directly, and optional ones are looked up by name through vkGetDeviceProcAddr, most of
 * them only while the matching capability bit is set. When a capability is absent, or any of its
 * entry points comes back null, the bit is dropped with a reason and every pointer of that group
 * is replaced by a local fallback that does nothing or reports success. Ray-tracing properties and
 * limits are read alongside the lookups, and the debug step also replaces the creation-time
 * messenger. vk_load_device_functions runs the steps in a fixed order and ends with the
 * video-encode query.
 */
#include "gfx/vulkan/vk_device_functions.h"

#include <algorithm>

#include "gfx/vulkan/vk_instance.h"
#include "gfx/vulkan/vk_video_device.h"

namespace vorn {

namespace {

// Ray-tracing fallbacks: objects can be created and "built" without effect.
VKAPI_ATTR VkResult VKAPI_CALL fallback_create_acceleration_structure(VkDevice, const VkAccelerationStructureCreateInfoKHR*,
                                                                      const VkAllocationCallbacks*,
                                                                      VkAccelerationStructureKHR*) {
    // Reports success without writing the handle, so the caller's handle keeps whatever it held.
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fallback_destroy_acceleration_structure(VkDevice, VkAccelerationStructureKHR,
                                                                   const VkAllocationCallbacks*) {}
VKAPI_ATTR void VKAPI_CALL fallback_get_build_sizes(VkDevice, VkAccelerationStructureBuildTypeKHR,
                                                    const VkAccelerationStructureBuildGeometryInfoKHR*, const uint32_t*,
                                                    VkAccelerationStructureBuildSizesInfoKHR* sizes) {
    // Every size is kVkFallbackBuildSize, so callers that allocate buffers from these sizes still
    // get a nonzero size on a device without ray tracing.
    sizes->accelerationStructureSize = kVkFallbackBuildSize;
    sizes->updateScratchSize = kVkFallbackBuildSize;
    sizes->buildScratchSize = kVkFallbackBuildSize;
}
VKAPI_ATTR VkDeviceAddress VKAPI_CALL fallback_get_acceleration_structure_address(
    VkDevice, const VkAccelerationStructureDeviceAddressInfoKHR*) {
    // Every structure reports the same address, kVkFallbackDeviceAddress.
    return kVkFallbackDeviceAddress;
}
VKAPI_ATTR void VKAPI_CALL fallback_build_acceleration_structures(VkCommandBuffer, uint32_t,
                                                                  const VkAccelerationStructureBuildGeometryInfoKHR*,
                                                                  const VkAccelerationStructureBuildRangeInfoKHR* const*) {}
VKAPI_ATTR VkResult VKAPI_CALL fallback_create_ray_tracing_pipelines(VkDevice, VkDeferredOperationKHR, VkPipelineCache,
                                                                     uint32_t, const VkRayTracingPipelineCreateInfoKHR*,
                                                                     const VkAllocationCallbacks*, VkPipeline*) {
    // Reports success and writes no pipeline handles.
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fallback_trace_rays(VkCommandBuffer, const VkStridedDeviceAddressRegionKHR*,
                                               const VkStridedDeviceAddressRegionKHR*,
                                               const VkStridedDeviceAddressRegionKHR*,
                                               const VkStridedDeviceAddressRegionKHR*, uint32_t, uint32_t, uint32_t) {}
VKAPI_ATTR VkResult VKAPI_CALL fallback_get_group_handles(VkDevice, VkPipeline, uint32_t, uint32_t, size_t, void*) {
    // Reports success and writes nothing into the caller's handle buffer.
    return VK_SUCCESS;
}

// Memory export fallback: reports success and writes no descriptor.
VKAPI_ATTR VkResult VKAPI_CALL fallback_get_memory_fd(VkDevice, const VkMemoryGetFdInfoKHR*, int*) { return VK_SUCCESS; }

// Debug-utility fallbacks.
VKAPI_ATTR VkResult VKAPI_CALL fallback_create_messenger(VkInstance, const VkDebugUtilsMessengerCreateInfoEXT*,
                                                         const VkAllocationCallbacks*, VkDebugUtilsMessengerEXT*) {
    // Reports success without creating a messenger, leaving the handle untouched.
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fallback_destroy_messenger(VkInstance, VkDebugUtilsMessengerEXT, const VkAllocationCallbacks*) {}
VKAPI_ATTR void VKAPI_CALL fallback_begin_label(VkCommandBuffer, const VkDebugUtilsLabelEXT*) {}
VKAPI_ATTR void VKAPI_CALL fallback_end_label(VkCommandBuffer) {}
VKAPI_ATTR VkResult VKAPI_CALL fallback_set_object_name(VkDevice, const VkDebugUtilsObjectNameInfoEXT*) {
    return VK_SUCCESS;
}

// Casts whatever the loader returns to the PFN type the caller names; a null result stays null.
template <class Fn>
Fn device_function(VkDevice device, const char* name) {
    return reinterpret_cast<Fn>(vkGetDeviceProcAddr(device, name));
}

template <class Fn>
Fn instance_function(VkInstance instance, const char* name) {
    return reinterpret_cast<Fn>(vkGetInstanceProcAddr(instance, name));
}

// This step has no capability check and no fallback; each pointer is whatever vkGetDeviceProcAddr
// returns for the name.
void load_dynamic_state(GraphicsDevice* d) {
    d->mCmdSetPrimitiveTopology = device_function<PFN_vkCmdSetPrimitiveTopologyEXT>(d->mDevice, "vkCmdSetPrimitiveTopologyEXT");
    d->mCmdSetPolygonMode = device_function<PFN_vkCmdSetPolygonModeEXT>(d->mDevice, "vkCmdSetPolygonModeEXT");
    d->mCmdSetRasterizationSamples =
        device_function<PFN_vkCmdSetRasterizationSamplesEXT>(d->mDevice, "vkCmdSetRasterizationSamplesEXT");
}

void load_ray_tracing(GraphicsDevice* d) {
    // Entry points and properties are fetched only while RayTracing is set; otherwise the pointers
    // keep their earlier values and the check below installs the fallbacks.
    if (has_any_flag(d->mCapabilities, EDeviceCapability::RayTracing)) {
        VkDevice v = d->mDevice;
        d->mCreateAccelerationStructure = device_function<PFN_vkCreateAccelerationStructureKHR>(v, "vkCreateAccelerationStructureKHR");
        d->mDestroyAccelerationStructure = device_function<PFN_vkDestroyAccelerationStructureKHR>(v, "vkDestroyAccelerationStructureKHR");
        d->mGetAccelerationStructureBuildSizes =
            device_function<PFN_vkGetAccelerationStructureBuildSizesKHR>(v, "vkGetAccelerationStructureBuildSizesKHR");
        d->mGetAccelerationStructureDeviceAddress =
            device_function<PFN_vkGetAccelerationStructureDeviceAddressKHR>(v, "vkGetAccelerationStructureDeviceAddressKHR");
        d->mCmdBuildAccelerationStructures =
            device_function<PFN_vkCmdBuildAccelerationStructuresKHR>(v, "vkCmdBuildAccelerationStructuresKHR");
        d->mCreateRayTracingPipelines = device_function<PFN_vkCreateRayTracingPipelinesKHR>(v, "vkCreateRayTracingPipelinesKHR");
        d->mCmdTraceRays = device_function<PFN_vkCmdTraceRaysKHR>(v, "vkCmdTraceRaysKHR");
        d->mGetRayTracingShaderGroupHandles =
            device_function<PFN_vkGetRayTracingShaderGroupHandlesKHR>(v, "vkGetRayTracingShaderGroupHandlesKHR");

        // The pipeline properties point at the acceleration-structure properties, so a single
        // vkGetPhysicalDeviceProperties2 call fills both.
        VkPhysicalDeviceAccelerationStructurePropertiesKHR structures = {
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR};
        VkPhysicalDeviceRayTracingPipelinePropertiesKHR rayTracing = {
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR, &structures};
        VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &rayTracing};
        vkGetPhysicalDeviceProperties2(d->mPhysicalDevice, &properties);
        VkRayTracingProperties& p = d->mRayTracingProperties;
        p.baseAlignment = rayTracing.shaderGroupBaseAlignment;
        p.handleSize = rayTracing.shaderGroupHandleSize;
        p.handleAlignment = rayTracing.shaderGroupHandleAlignment;
        // Rounds the handle size up to the handle alignment. For example, a 32-byte handle with
        // 64-byte alignment gives (32 + 63) / 64 * 64 = 64. A zero alignment keeps the raw size
        // instead of dividing by zero.
        p.alignedHandleSize =
            p.handleAlignment == 0 ? p.handleSize : (p.handleSize + p.handleAlignment - 1) / p.handleAlignment * p.handleAlignment;
        p.maxRecursionDepth = rayTracing.maxRayRecursionDepth;
        // Clamped to at least 1, so alignment arithmetic on scratch offsets never works with zero.
        p.scratchAlignment = std::max(structures.minAccelerationStructureScratchOffsetAlignment, 1u);
        // The extension reports these counts as 64-bit values; anything above UINT32_MAX is capped
        // to fit the 32-bit limits.
        d->mLimits.maxAccelerationStructureInstances = uint32_t(std::min<uint64_t>(structures.maxInstanceCount, UINT32_MAX));
        d->mLimits.maxAccelerationStructurePrimitives = uint32_t(std::min<uint64_t>(structures.maxPrimitiveCount, UINT32_MAX));
    }
    // A missing group, or a group whose entry points the driver does not
    // hand out, leaves no ray tracing at all.
    bool loaded = d->mCreateAccelerationStructure != nullptr && d->mDestroyAccelerationStructure != nullptr &&
                  d->mGetAccelerationStructureBuildSizes != nullptr && d->mGetAccelerationStructureDeviceAddress != nullptr &&
                  d->mCmdBuildAccelerationStructures != nullptr && d->mCreateRayTracingPipelines != nullptr &&
                  d->mCmdTraceRays != nullptr && d->mGetRayTracingShaderGroupHandles != nullptr;
    // This branch is taken both when the bit was never set and when any of the eight lookups
    // failed; only the second case needs the bit dropped.
    if (!has_any_flag(d->mCapabilities, EDeviceCapability::RayTracing) || !loaded) {
        if (has_any_flag(d->mCapabilities, EDeviceCapability::RayTracing))
            vk_drop_capability(d, EDeviceCapability::RayTracing, "the driver hands out no ray-tracing entry points");
        // Properties are reset so that no alignment or handle size from a partial load survives.
        d->mRayTracingProperties = {};
        d->mCreateAccelerationStructure = fallback_create_acceleration_structure;
        d->mDestroyAccelerationStructure = fallback_destroy_acceleration_structure;
        d->mGetAccelerationStructureBuildSizes = fallback_get_build_sizes;
        d->mGetAccelerationStructureDeviceAddress = fallback_get_acceleration_structure_address;
        d->mCmdBuildAccelerationStructures = fallback_build_acceleration_structures;
        d->mCreateRayTracingPipelines = fallback_create_ray_tracing_pipelines;
        d->mCmdTraceRays = fallback_trace_rays;
        d->mGetRayTracingShaderGroupHandles = fallback_get_group_handles;
    }
}

void load_memory_export(GraphicsDevice* d) {
    // The lookup runs only with ExternalMemory set; the null check below covers both a failed
    // lookup and an unset bit.
    if (has_any_flag(d->mCapabilities, EDeviceCapability::ExternalMemory))
        d->mGetMemoryFd = device_function<PFN_vkGetMemoryFdKHR>(d->mDevice, "vkGetMemoryFdKHR");
    if (d->mGetMemoryFd == nullptr) {
        if (has_any_flag(d->mCapabilities, EDeviceCapability::ExternalMemory))
            vk_drop_capability(d, EDeviceCapability::ExternalMemory, "the driver hands out no vkGetMemoryFdKHR");
        d->mGetMemoryFd = fallback_get_memory_fd;
    }
}

void load_debug_utils(GraphicsDevice* d) {
    // vk_load_debug_messenger_functions is relied on to fill the messenger create and destroy
    // pointers checked below.
    if (has_any_flag(d->mCapabilities, EDeviceCapability::ValidationLayer)) {
        vk_load_debug_messenger_functions(d);
        d->mCmdBeginDebugUtilsLabel = device_function<PFN_vkCmdBeginDebugUtilsLabelEXT>(d->mDevice, "vkCmdBeginDebugUtilsLabelEXT");
        d->mCmdEndDebugUtilsLabel = device_function<PFN_vkCmdEndDebugUtilsLabelEXT>(d->mDevice, "vkCmdEndDebugUtilsLabelEXT");
        d->mSetDebugUtilsObjectName = device_function<PFN_vkSetDebugUtilsObjectNameEXT>(d->mDevice, "vkSetDebugUtilsObjectNameEXT");
    }
    bool loaded = d->mCmdBeginDebugUtilsLabel != nullptr && d->mCreateDebugUtilsMessenger != nullptr &&
                  d->mDestroyDebugUtilsMessenger != nullptr && d->mCmdEndDebugUtilsLabel != nullptr &&
                  d->mSetDebugUtilsObjectName != nullptr;
    // The messenger that watched device creation makes way for the device's own.
    vk_destroy_debug_messenger(d);
    if (!has_any_flag(d->mCapabilities, EDeviceCapability::ValidationLayer) || !loaded) {
        if (has_any_flag(d->mCapabilities, EDeviceCapability::ValidationLayer))
            vk_drop_capability(d, EDeviceCapability::ValidationLayer, "the driver hands out no debug-utility entry points");
        d->mCreateDebugUtilsMessenger = fallback_create_messenger;
        d->mDestroyDebugUtilsMessenger = fallback_destroy_messenger;
        d->mCmdBeginDebugUtilsLabel = fallback_begin_label;
        d->mCmdEndDebugUtilsLabel = fallback_end_label;
        d->mSetDebugUtilsObjectName = fallback_set_object_name;
        // Returns before vk_create_debug_messenger, so no device messenger is created while the
        // fallbacks are installed.
        return;
    }
    // Reached only when every debug-utility pointer is loaded.
    vk_create_debug_messenger(d);
}

}  // namespace

void vk_load_device_functions(GraphicsDevice* device) {
    // The core functions are bound straight to the loader's exported symbols, with no lookup and
    // no fallback.
    device->mQueuePresent = vkQueuePresentKHR;
    device->mQueueSubmit = vkQueueSubmit;
    device->mCreateComputePipelines = vkCreateComputePipelines;
    device->mCmdPipelineBarrier2 = vkCmdPipelineBarrier2;
    // The loaders read mDevice, mPhysicalDevice and mCapabilities, so the device must be created
    // and its capabilities filled before this call.
    load_dynamic_state(device);
    load_ray_tracing(device);
    load_memory_export(device);
    load_debug_utils(device);
    vk_query_video_encode_capabilities(device);
}

}  // namespace vorn
