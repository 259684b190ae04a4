/*
 * Builds and tears down the Vulkan backend's root device record and answers queries about it.
 * vk_create_device runs in a fixed order: it creates the instance, picks a physical device,
 * chooses queue families, and reads the device's properties. It then creates the logical device
 * through create_logical_device, makes the queues' sync objects, and finally reads the limits and
 * loads the extension entry points. A failure before the logical device exists unwinds through
 * abandon; a later failure unwinds through vk_destroy_device. Alongside creation, each capability
 * the device lacks keeps a reason string indexed by its bit, which vk_drop_capability writes and
 * vk_capability_shortfall reads. Device loss is latched once in an atomic flag.
 */
#include "gfx/vulkan/vk_device.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/bits.h"
#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "core/startup_refusal.h"
#include "core/string_utils.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_device_features.h"
#include "gfx/vulkan/vk_device_limits.h"
#include "gfx/vulkan/vk_device_functions.h"
#include "gfx/vulkan/vk_instance.h"
#include "gfx/vulkan/vk_memory.h"
#include "gfx/vulkan/vk_physical_device.h"
#include "gfx/vulkan/vk_queue.h"
#include "gfx/vulkan/vk_renderdoc.h"

namespace vorn {

namespace {

// One priority per queue index, shared by the graphics and the video queue create-infos. Vulkan
// reads queueCount entries from this array, so neither family may ask for more than
// kVkMaxQueuesPerFamily queues.
constexpr float kQueuePriorities[kVkMaxQueuesPerFamily] = {1.0f, 1.0f, 0.5f, 0.0f};

// Undoes a creation that cannot go on: whatever was made is released.
GraphicsDevice* abandon(GraphicsDevice* device) {
    // Only the messenger and the instance can exist when this runs, because no logical device has
    // been made yet. The messenger belongs to the instance, so it is released first.
    vk_destroy_debug_messenger(device);
    if (device->mInstance != VK_NULL_HANDLE) vkDestroyInstance(device->mInstance, nullptr);
    make_delete(device->mOwner, device);
    // Returning nullptr lets each caller write `return abandon(device)` in one step.
    return nullptr;
}

// Refuses the device: it lacks what the engine cannot start without.
bool refuse(const GraphicsDevice* device, const char* missing) {
    // The message names the device through mName, which vk_create_device assigns before any path
    // can reach here.
    startup_refusal::refuse("Vulkan API", "The device %s lacks %s, which the engine cannot start without; it is not created.",
                            device->mName.c_str(), missing);
    // Returning false lets create_logical_device write `return refuse(...)`.
    return false;
}

// Why each optional capability the extensions leave out is missing.
void record_shortfalls(GraphicsDevice* device, const VkDeviceExtensionChoice& extensions, bool frameDebugger) {
    // Only reasons are recorded here; the capability set itself is not changed, and mCapabilities
    // is assigned later from extensions.capabilities.
    const EDeviceCapability chosen = extensions.capabilities;
    if (!has_any_flag(chosen, EDeviceCapability::RayTracing))
        vk_drop_capability(device, EDeviceCapability::RayTracing, "it lacks %s", extensions.missingRayTracing);
    // A loaded frame debugger takes precedence as the recorded reason, even when the
    // external-memory extensions are offered.
    if (frameDebugger)
        vk_drop_capability(device, EDeviceCapability::ExternalMemory, "a frame debugger is loaded in the process");
    else if (!has_any_flag(chosen, EDeviceCapability::ExternalMemory))
        vk_drop_capability(device, EDeviceCapability::ExternalMemory, "it lacks %s", extensions.missingExternalMemory);
    if (!has_any_flag(chosen, EDeviceCapability::ValidationLayer))
        vk_drop_capability(device, EDeviceCapability::ValidationLayer, "the validation layer was not asked for");
    if (!has_any_flag(chosen, EDeviceCapability::VideoEncode)) {
        // The two video capabilities are given the same reason, since both depend on the same
        // missing extensions.
        vk_drop_capability(device, EDeviceCapability::VideoEncode, "it lacks %s", extensions.missingVideoEncode);
        vk_drop_capability(device, EDeviceCapability::VideoEncodeTransfer, "it lacks %s", extensions.missingVideoEncode);
    }
}

// Creates the logical device with the extensions and features the physical
// device offers; false when it lacks what the engine needs to start (logged
// as a start-up refusal naming it) or the driver refuses. The families lose
// the video family when video encode is not enabled.
bool create_logical_device(GraphicsDevice* device, uint32_t apiVersion, VkQueueFamilyChoice& families) {
    // Everything allocated from the thread's linear allocator in this function is released when
    // the scope ends on return, so none of it may be kept past the call.
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);

    uint32_t extensionCount = 0;
    // This uses the usual two-call pattern: the first call returns the count, and the second fills
    // an array of that size.
    vkEnumerateDeviceExtensionProperties(device->mPhysicalDevice, nullptr, &extensionCount, nullptr);
    PodArray<VkExtensionProperties> available(linear);
    available.resize(extensionCount);
    vkEnumerateDeviceExtensionProperties(device->mPhysicalDevice, nullptr, &extensionCount, available.data());
    // The frame debugger counts as present if either its API is reachable or its module is loaded.
    // Either one changes which extensions are chosen and drops external memory.
    bool frameDebugger = renderdoc_has_api() || is_renderdoc_loaded();
    VkDeviceExtensionChoice extensions =
        vk_choose_device_extensions(available.data(), extensionCount, frameDebugger, vk_is_debug_layer_enabled());
    // The feature structures of Vulkan 1.3 exist only on a device of that
    // version: below it, and without the base extensions, nothing further is
    // asked of the device.
    char missing[kVkShortfallLength] = {};
    // Every missing requirement is gathered before refusing, so one message names them all. For
    // example, a Vulkan 1.2 device that also lacks the base extensions gets "Vulkan 1.3,
    // <missingBase>".
    if (apiVersion < VK_API_VERSION_1_3) vk_append_name(missing, sizeof missing, "Vulkan 1.3");
    if (!extensions.baseSupported) vk_append_name(missing, sizeof missing, extensions.missingBase);
    if (missing[0] != '\0') return refuse(device, missing);

    // Ask only for what the device reports, in the structures of enabled extensions.
    VkDeviceFeatureChain supported;
    // A single query fills both the core features in features.features and every structure linked
    // into `supported`. The core block is passed again at device creation.
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = supported.link(extensions);
    vkGetPhysicalDeviceFeatures2(device->mPhysicalDevice, &features);
    // The `missing` buffer is still empty here, because a non-empty buffer already returned above.
    if (!vk_has_required_features(supported, missing, sizeof missing)) return refuse(device, missing);
    record_shortfalls(device, extensions, frameDebugger);
    // The ray-tracing extensions are present but their features are not. Clearing the bit in
    // `extensions` keeps ray tracing out of both the family choice and mCapabilities below.
    if (has_any_flag(extensions.capabilities, EDeviceCapability::RayTracing) &&
        !vk_has_ray_tracing_features(supported, missing, sizeof missing)) {
        extensions.capabilities &= ~EDeviceCapability::RayTracing;
        vk_drop_capability(device, EDeviceCapability::RayTracing, "it lacks the features %s", missing);
    }
    // Video encode needs a family to run on. Without one, both video bits are cleared before the
    // families are recomputed.
    if (has_any_flag(extensions.capabilities, EDeviceCapability::VideoEncode) && families.videoFamily == kVkNoQueueFamily) {
        extensions.capabilities &= ~EDeviceCapability::VideoEncode;
        vk_drop_capability(device, EDeviceCapability::VideoEncode, "it has no video encode queue family");
        vk_drop_capability(device, EDeviceCapability::VideoEncodeTransfer, "it has no video encode queue family");
    }
    // This must follow the capability drops so the family choice sees the final set. The caller
    // reads the updated `families` after this returns.
    families = vk_queue_families_for(families, extensions.capabilities);
    device->mCapabilities = extensions.capabilities;
    device->mAddressBindingReport = extensions.addressBindingReport;

    // This is a second chain, distinct from the queried one, and it is what vkCreateDevice
    // receives. The flags below are read from it, so they describe the device as it is created
    // rather than what the hardware merely offers.
    VkDeviceFeatureChain enabled;
    void* chain = enabled.link(extensions);
    vk_request_device_features(supported, enabled);
    device->mSamplerMirrorClampToEdge = enabled.vulkan12.samplerMirrorClampToEdge == VK_TRUE;
    device->mDescriptorBindingPartiallyBound = enabled.vulkan12.descriptorBindingPartiallyBound == VK_TRUE;
    // Custom border colours count as usable only when both features were enabled.
    device->mCustomBorderColors =
        enabled.customBorderColor.customBorderColors == VK_TRUE && enabled.customBorderColor.customBorderColorWithoutFormat == VK_TRUE;
    device->mShaderFeatures = vk_shader_features(features.features, enabled);
    device->mDynamicPolygonMode = enabled.extendedDynamicState3.extendedDynamicState3PolygonMode == VK_TRUE;
    device->mDynamicRasterizationSamples = enabled.extendedDynamicState3.extendedDynamicState3RasterizationSamples == VK_TRUE;

    // There are at most two create-infos: graphics always, and video only when the recomputed
    // family has queues. Queue i of either family gets the same priority.
    VkDeviceQueueCreateInfo queues[2] = {};
    uint32_t queueInfoCount = 0;
    queues[queueInfoCount++] = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, families.graphicsFamily,
                                families.graphicsCount, kQueuePriorities};
    if (families.videoCount != 0)
        queues[queueInfoCount++] = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, families.videoFamily,
                                    families.videoCount, kQueuePriorities};

    VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = chain;
    info.queueCreateInfoCount = queueInfoCount;
    info.pQueueCreateInfos = queues;
    info.enabledExtensionCount = extensions.count;
    info.ppEnabledExtensionNames = extensions.names;
    info.pEnabledFeatures = &features.features;  // every supported core feature
    // The engine's allocation callbacks are used here, and vkDestroyDevice in vk_destroy_device
    // passes the same callbacks.
    VkResult result = vkCreateDevice(device->mPhysicalDevice, &info, vk_allocation_callbacks(), &device->mDevice);
    if (!vk_check(result, "Vulkan API: Failed to create the device.")) {
        // This keeps no partial handle in the record, so the caller's abandon has nothing
        // device-level to release.
        device->mDevice = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool create_queues(GraphicsDevice* device, Vector<CommandQueue>& queues, uint32_t family, uint32_t count) {
    queues.resize(count);
    bool made = true;
    // The call is placed before `&& made` so that a failure does not short-circuit the remaining
    // queues. For example, with three queues where the second fails, all three are still attempted
    // and false is returned. A count of 0 (no video family) leaves an empty vector and returns
    // true.
    for (uint32_t i = 0; i < count; ++i) made = vk_create_queue_sync_objects(device, &queues[i], family, i) && made;
    return made;
}

}  // namespace

GraphicsDevice* vk_create_device(EDeviceSelection selection, uint32_t value) {
    Allocator* allocator = get_graphics_allocator();
    // The graphics allocator both allocates the record and becomes its mOwner, which frees it in
    // abandon and vk_destroy_device.
    GraphicsDevice* device = vk_new_record<GraphicsDevice>(allocator, "device", allocator);
    if (device == nullptr) return nullptr;

    // abandon checks mInstance against VK_NULL_HANDLE, so it is safe to call even when the
    // instance was never made.
    if (!vk_create_instance(device)) return abandon(device);
    // Validation messages of the device's own creation reach the engine log too.
    if (vk_is_debug_layer_enabled() && vk_load_debug_messenger_functions(device)) vk_create_debug_messenger(device);

    device->mPhysicalDevice = vk_select_physical_device(device->mInstance, selection, value);
    if (device->mPhysicalDevice == VK_NULL_HANDLE) return abandon(device);

    // The count is queried first so the property array can be sized inside the linear scope below.
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device->mPhysicalDevice, &familyCount, nullptr);
    VkQueueFamilyChoice families;
    uint32_t graphicsTimestampBits = 0;
    uint32_t videoTimestampBits = 0;
    {
        LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
        LinearAllocatorScope scope(linear);
        PodArray<VkQueueFamilyProperties> properties(linear);
        properties.resize(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(device->mPhysicalDevice, &familyCount, properties.data());
        families = vk_choose_queue_families(properties.data(), familyCount);
        // The bounds check skips kVkNoQueueFamily (0xFFFFFFFF), leaving that family's bits at 0.
        // The values are copied out because `properties` is released at the end of the scope.
        if (families.graphicsFamily < familyCount) graphicsTimestampBits = properties[families.graphicsFamily].timestampValidBits;
        if (families.videoFamily < familyCount) videoTimestampBits = properties[families.videoFamily].timestampValidBits;
    }
    VkPhysicalDeviceMaintenance3Properties maintenance3 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
    VkPhysicalDeviceDepthStencilResolveProperties resolve = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES,
                                                             &maintenance3};
    // The chain runs properties2 → resolve → maintenance3, so one query fills all three
    // structures.
    VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &resolve};
    vkGetPhysicalDeviceProperties2(device->mPhysicalDevice, &properties2);
    const VkPhysicalDeviceProperties& properties = properties2.properties;
    // SAMPLE_ZERO is ORed in so it is always among the allowed depth resolve modes, whatever the
    // driver reports.
    device->mDepthResolveModes = resolve.supportedDepthResolveModes | VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    device->mIndependentResolve = resolve.independentResolve == VK_TRUE;
    device->mVendor = uint32_t(vk_vendor_from_pci_id(properties.vendorID));
    // The name is set before the first refusal so that every refusal message can name the device.
    device->mName.assign(properties.deviceName);

    if (families.graphicsFamily == kVkNoQueueFamily) {
        refuse(device, "a queue family with graphics and compute");
        return abandon(device);
    }
    // This may rewrite `families`, for example by removing the video family, so every field below
    // is taken from the updated choice.
    if (!create_logical_device(device, properties.apiVersion, families)) return abandon(device);
    device->mGraphicsFamily = families.graphicsFamily;
    device->mVideoFamily = families.videoFamily;
    device->mVideoFamilyTransfers = families.videoTransfers;
    device->mSharedFamilies = vk_shared_queue_families(families);

    // The counts are stored before the queues are made so that vk_destroy_device below walks every
    // queue slot, including those whose sync objects failed.
    device->mGraphicsQueueCount = families.graphicsCount;
    device->mVideoQueueCount = families.videoCount;
    const bool graphicsQueues = create_queues(device, device->mGraphicsQueues, families.graphicsFamily, families.graphicsCount);
    // Both calls run as separate statements, so the video queues are still attempted when the
    // graphics ones fail.
    const bool videoQueues = create_queues(device, device->mVideoQueues, families.videoFamily, families.videoCount);
    if (!graphicsQueues || !videoQueues) {
        // A queue without its fence could never be waited for.
        startup_refusal::refuse("Vulkan API", "The device %s could not make its queues' fences and semaphores; it is not created.",
                                device->mName.c_str());
        // The logical device exists at this point, so the full teardown is used instead of
        // abandon.
        vk_destroy_device(device);
        return nullptr;
    }
    device->mTimestampPeriod = properties.limits.timestampPeriod;
    device->mGraphicsTimestampBits = graphicsTimestampBits;
    // videoTimestampBits was read from the family chosen before create_logical_device. If that
    // call then removed the video family, this zeroes the bits.
    device->mVideoTimestampBits = families.videoFamily != kVkNoQueueFamily ? videoTimestampBits : 0;
    device->mMaxUniformBufferRange = properties.limits.maxUniformBufferRange;
    device->mVkLimits = properties.limits;
    device->mLimits = vk_device_limits(properties.limits, device->mShaderFeatures.float16);
    // This overrides whatever vk_device_limits set, using the graphics family's own count of valid
    // timestamp bits.
    device->mLimits.timestampValidBits = graphicsTimestampBits;
    device->mLimits.cpuDevice = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    vk_read_memory_limits(device->mPhysicalDevice, maintenance3.maxMemoryAllocationSize, device->mLimits);
    // Asked only now: the structure is Vulkan 1.3's, which the device is.
    VkPhysicalDeviceMaintenance4Properties maintenance4 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
    VkPhysicalDeviceProperties2 bufferProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &maintenance4};
    vkGetPhysicalDeviceProperties2(device->mPhysicalDevice, &bufferProperties);
    device->mLimits.maxBufferSize = maintenance4.maxBufferSize;
    vkGetPhysicalDeviceMemoryProperties(device->mPhysicalDevice, &device->mMemoryProperties);
    device->mMemoryBudget = vk_device_offers_extension(device->mPhysicalDevice, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    // Clamping to at least 1 keeps later rounding to this alignment from working with a zero
    // value.
    device->mMinStorageBufferOffsetAlignment = std::max<VkDeviceSize>(properties.limits.minStorageBufferOffsetAlignment, 1);
    // This runs last, because loading device entry points needs the created mDevice.
    vk_load_device_functions(device);
    return device;
}

void vk_drop_capability(GraphicsDevice* device, EDeviceCapability capability, const char* format, ...) {
    // The bit is cleared first, so a capability beyond the tracked bits is still removed even
    // though no reason is kept for it.
    device->mCapabilities &= ~capability;
    // The slot is the index of the lowest set bit; for a mask with several bits, only the lowest
    // one's reason is written.
    const uint32_t bit = count_trailing_zeros32(uint32_t(capability));
    if (bit >= kVkCapabilityBits) return;
    va_list args;
    va_start(args, format);
    // The reason is truncated to kVkShortfallLength bytes including the NUL, and it overwrites any
    // earlier reason for that bit.
    std::vsnprintf(device->mShortfalls[bit], kVkShortfallLength, format, args);
    va_end(args);
}

const char* vk_capability_shortfall(const GraphicsDevice* device, EDeviceCapability capability) {
    const uint32_t bit = count_trailing_zeros32(uint32_t(capability));
    // A capability that is held, or that lies beyond the tracked bits, has no reason. A capability
    // that was never dropped returns its zero-initialised, empty slot.
    if (bit >= kVkCapabilityBits || has_any_flag(device->mCapabilities, capability)) return "";
    return device->mShortfalls[bit];
}

void vk_append_name(char* list, uint32_t size, const char* name) {
    // The separator is added only after an existing name. For example, "" plus "A" gives "A", and
    // then plus "B" gives "A, B", all truncated to size.
    if (list[0] != '\0') append_truncated(list, ", ", size);
    append_truncated(list, name, size);
}

bool vk_note_device_loss(GraphicsDevice* device, VkResult result, const char* call) {
    if (result != VK_ERROR_DEVICE_LOST) return false;
    // exchange makes only the first caller that sees the loss log it. Every caller still gets
    // true.
    if (!device->mLost.exchange(true))
        VORN_LOG_ERROR("Vulkan API", "The device was lost (VK_ERROR_DEVICE_LOST from %s): its work in flight is gone, and nothing "
                                     "more is submitted to it.",
                       call);
    return true;
}

bool vk_device_has_live_resources(GraphicsDevice* device) {
    // Each counter is loaded on its own, so the result is not one atomic snapshot across all of
    // them.
    return device->mBufferMemoryBytes.load() != 0 || device->mTextureMemoryBytes.load() != 0 || device->mLiveAllocations.load() != 0 ||
           device->mLiveTextures.load() != 0 || device->mLiveBuffers.load() != 0 || device->mLiveComputeShaders.load() != 0 ||
           device->mLiveGraphicsPipelines.load() != 0 || device->mLiveRtPipelines.load() != 0 ||
           device->mLiveSamplers.load() != 0 || device->mLiveAccelerationStructures.load() != 0;
}

void vk_destroy_device(GraphicsDevice* device) {
    // Sync objects are released while mDevice still exists. Zeroing the counts afterwards means
    // the queue slots are not walked again.
    for (uint32_t i = 0; i < device->mGraphicsQueueCount; ++i) vk_destroy_queue_sync_objects(&device->mGraphicsQueues[i]);
    for (uint32_t i = 0; i < device->mVideoQueueCount; ++i) vk_destroy_queue_sync_objects(&device->mVideoQueues[i]);
    device->mGraphicsQueueCount = 0;
    device->mVideoQueueCount = 0;

    if (vk_device_has_live_resources(device)) {
        // This flags the leak, and the warning then reports every counter so the leaked kind can
        // be found.
        VORN_ASSERT_FAIL("Vulkan API: Vulkan Device has still active resources, memory leak detected.");
        VORN_LOG_WARNING("Vulkan API",
                         "Live resources: %u textures (%llu bytes), %u buffers (%llu bytes), %u samplers, %u compute shaders, "
                         "%u graphics pipelines, %u ray-tracing pipelines, %u acceleration structures, %u memory allocations.",
                         device->mLiveTextures.load(), (unsigned long long)device->mTextureMemoryBytes.load(),
                         device->mLiveBuffers.load(), (unsigned long long)device->mBufferMemoryBytes.load(),
                         device->mLiveSamplers.load(), device->mLiveComputeShaders.load(),
                         device->mLiveGraphicsPipelines.load(), device->mLiveRtPipelines.load(),
                         device->mLiveAccelerationStructures.load(), device->mLiveAllocations.load());
    }

    // The messenger is an instance child, so it goes before vkDestroyInstance.
    if (vk_is_debug_layer_enabled()) vk_destroy_debug_messenger(device);
    // GLFW is shut down only by the device that opened a window.
    if (device->mOpenedWindow) glfwTerminate();
    // The logical device must be destroyed before the instance it came from.
    vkDestroyDevice(device->mDevice, vk_allocation_callbacks());
    vkDestroyInstance(device->mInstance, nullptr);

    device->mGraphicsQueues.deallocate();
    device->mVideoQueues.deallocate();
    device->mLiveRecordings.deallocate();
    device->mName.destroy();
    // The record's own containers are freed first; the record itself is then freed through the
    // allocator that created it.
    make_delete(device->mOwner, device);
}

EDeviceVendor vk_get_device_vendor(GraphicsDevice* device) { return EDeviceVendor(device->mVendor); }

const char* vk_get_device_name(GraphicsDevice* device, uint32_t* outLength) {
    *outLength = device->mName.mChars.size();
    return device->mName.c_str();
}

// This is the raw VkDevice handle, cast for callers outside the backend.
void* vk_get_device_native_pointer(GraphicsDevice* device) { return reinterpret_cast<void*>(device->mDevice); }

uint32_t vk_get_queue_count(GraphicsDevice* device, ECommandBufferType type) {
    switch (type) {
        case ECommandBufferType::Graphics: return device->mGraphicsQueueCount;
        case ECommandBufferType::VideoEncode: return device->mVideoQueueCount;
        // Any other command-buffer type has no queues on this device.
        default: return 0;
    }
}

bool vk_has_device_capabilities(GraphicsDevice* device, EDeviceCapability mask) {
    // Every bit of the mask must be held, so an empty mask yields true.
    return (device->mCapabilities & mask) == mask;
}

uint64_t vk_get_device_memory_usage(GraphicsDevice* device) {
    // The budget structure is only defined where the device offers the extension.
    if (!vk_device_offers_extension(device->mPhysicalDevice, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME)) return 0;
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
    VkPhysicalDeviceMemoryProperties2 memory = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2, &budget};
    vkGetPhysicalDeviceMemoryProperties2(device->mPhysicalDevice, &memory);
    uint64_t usage = 0;
    // Only device-local heaps are summed. For example, a device-local heap using 1 GiB and a host
    // heap using 512 MiB give 1 GiB. The budget is re-queried on every call.
    for (uint32_t i = 0; i < memory.memoryProperties.memoryHeapCount; ++i)
        if (memory.memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) usage += budget.heapUsage[i];
    return usage;
}

// This counter is maintained elsewhere by buffer creation and destruction.
uint64_t vk_get_buffer_memory_usage(GraphicsDevice* device) { return device->mBufferMemoryBytes.load(); }

// This counter is maintained elsewhere by texture creation and destruction.
uint64_t vk_get_texture_memory_usage(GraphicsDevice* device) { return device->mTextureMemoryBytes.load(); }

}  // namespace vorn
