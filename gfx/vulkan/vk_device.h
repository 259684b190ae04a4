#pragma once
// The root record of the Vulkan backend: instance, chosen physical device,
// logical device, its queues, capability bits, the entry points of optional
// extensions (real or fallback, never null) and the live-resource counters.

#include <atomic>
#include <mutex>

#include "core/string.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"
#include "gfx/vulkan/vk_common.h"
#include "gfx/vulkan/vk_pipeline_refusal.h"

namespace vorn {

inline constexpr uint32_t kVkNoQueueFamily = 0xFFFFFFFF;
inline constexpr uint32_t kVkMaxQueuesPerFamily = 4;
inline constexpr uint32_t kVkFramesInFlight = 3;
// Vendor value of a device record before a physical device is chosen.
inline constexpr uint32_t kVkVendorUnset = 4;
// Room for what a device lacks, in words (extension and feature names).
inline constexpr uint32_t kVkShortfallLength = 256;
// The capability bits a shortfall is kept for (EDeviceCapability's).
inline constexpr uint32_t kVkCapabilityBits = 5;

// One created queue with what submission and presentation synchronise on.
struct CommandQueue : AllocatorAware {
    explicit CommandQueue(Allocator* allocator = nullptr) : AllocatorAware(allocator) {}

    GraphicsDevice* mDevice = nullptr;
    VkQueue mQueue = VK_NULL_HANDLE;
    // Unsignalled between a wait and the next submit.
    VkFence mFence = VK_NULL_HANDLE;
    // Signalled by an acquire and waited on by the presenting submit; the
    // render-finished semaphores belong to the swap chain, one per image.
    VkSemaphore mImageAvailable[kVkFramesInFlight] = {};
    uint32_t mFrameIndex = 0;
    uint32_t mAcquiredImageIndex = 0;
    // A submit reached the queue and its fence has not been waited for: only
    // then can the fence ever signal.
    bool mSubmitPending = false;
};

// The queue families a resource that both the graphics and the video queue
// use is created concurrent across. An exclusive resource's contents are
// undefined to a family that did not write it unless ownership is handed
// over; none when one family serves both queues (or there is no video family).
struct VkSharedQueueFamilies {
    uint32_t count = 0;
    uint32_t indices[2] = {kVkNoQueueFamily, kVkNoQueueFamily};
};

// Shader-group layout of ray-tracing pipelines on this device.
struct VkRayTracingProperties {
    uint32_t baseAlignment;
    uint32_t handleSize;
    uint32_t handleAlignment;
    uint32_t alignedHandleSize;
    // The deepest recursion a ray-tracing pipeline may ask for.
    uint32_t maxRecursionDepth;
    // Where a build's scratch memory may start: a multiple of this.
    uint32_t scratchAlignment;
};

// The video-encode entry points, the one H.264 profile and what the driver
// reported for it; filled at device creation when video encode is offered.
struct VkVideoEncodeDevice {
    PFN_vkGetPhysicalDeviceVideoFormatPropertiesKHR getPhysicalDeviceVideoFormatProperties;
    PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR getPhysicalDeviceVideoCapabilities;
    PFN_vkCreateVideoSessionKHR createVideoSession;
    PFN_vkDestroyVideoSessionKHR destroyVideoSession;
    PFN_vkCreateVideoSessionParametersKHR createVideoSessionParameters;
    PFN_vkDestroyVideoSessionParametersKHR destroyVideoSessionParameters;
    PFN_vkUpdateVideoSessionParametersKHR updateVideoSessionParameters;
    PFN_vkGetVideoSessionMemoryRequirementsKHR getVideoSessionMemoryRequirements;
    PFN_vkBindVideoSessionMemoryKHR bindVideoSessionMemory;
    PFN_vkCmdBeginVideoCodingKHR cmdBeginVideoCoding;
    PFN_vkCmdControlVideoCodingKHR cmdControlVideoCoding;
    PFN_vkCmdEncodeVideoKHR cmdEncodeVideo;
    PFN_vkCmdEndVideoCodingKHR cmdEndVideoCoding;
    PFN_vkGetEncodedVideoSessionParametersKHR getEncodedVideoSessionParameters;
    VkVideoEncodeH264ProfileInfoKHR h264Profile;
    VkVideoProfileInfoKHR profile;
    VkVideoProfileListInfoKHR profileList;
    VkExtensionProperties stdHeaderVersion;
    VkFormat pictureFormat;
    // The coded sizes a session may have.
    VkExtent2D minCodedExtent;
    VkExtent2D maxCodedExtent;
    // What an encode's bitstream range must be a multiple of (at least 1).
    VkDeviceSize minBitstreamBufferSizeAlignment;
    // The granularity pictures are read and written at (DPB pictures are made
    // in whole blocks of it), and that input pictures are read at (input
    // pictures are made in whole blocks and their padding filled).
    VkExtent2D pictureAccessGranularity;
    VkExtent2D inputGranularity;
    // DPB pictures may be separate images; otherwise they are layers of one.
    bool separateReferenceImages;
    uint32_t maxDpbSlots;
    uint32_t maxActiveReferencePictures;
    uint32_t maxPReferences;  // references of a P picture in list 0
    // The rate control sessions use: constant bitrate where offered, else
    // variable, else the driver's default (which takes no bitrate).
    VkVideoEncodeRateControlModeFlagBitsKHR rateControlMode;
    uint64_t maxBitrate;
};

// The shader capabilities that depend on features the device was created
// with: a module declaring one the device lacks is refused.
struct VkShaderFeatures {
    bool float16 = false;
    bool int8 = false;
    bool int16 = false;
    bool int64 = false;
    bool float64 = false;
    bool storageBuffer16BitAccess = false;
    bool storageImageExtendedFormats = false;
    bool runtimeDescriptorArray = false;
    bool sampledImageArrayNonUniformIndexing = false;
    bool demoteToHelperInvocation = false;
    bool rayQuery = false;
    bool rayTracingPipeline = false;
};

struct VkStructureBlock;

struct GraphicsDevice {
    Allocator* mOwner;
    VkInstance mInstance = VK_NULL_HANDLE;
    VkPhysicalDevice mPhysicalDevice = VK_NULL_HANDLE;
    VkDevice mDevice = VK_NULL_HANDLE;
    // deviceName; its size counts the terminating NUL.
    String mName;
    uint32_t mVendor = kVkVendorUnset;  // EDeviceVendor once selected
    uint32_t mGraphicsFamily = kVkNoQueueFamily;
    uint32_t mGraphicsQueueCount = 0;
    Vector<CommandQueue> mGraphicsQueues;
    uint32_t mVideoFamily = kVkNoQueueFamily;
    uint32_t mVideoQueueCount = 0;
    bool mVideoFamilyTransfers = false;
    Vector<CommandQueue> mVideoQueues;
    VkSharedQueueFamilies mSharedFamilies;
    float mTimestampPeriod = 0.0f;  // nanoseconds per tick
    // The bits of a timestamp the graphics and the video family write; 0 for
    // a family that writes none, whose command buffers record no timestamp.
    uint32_t mGraphicsTimestampBits = 0;
    uint32_t mVideoTimestampBits = 0;
    // The driver reported VK_ERROR_DEVICE_LOST: the work in flight is gone,
    // and nothing is submitted to the device or waited for on it any more.
    std::atomic<bool> mLost{false};
    bool mWindowingAvailable = true;
    // GLFW belongs to the process: the device that opened a window shuts it
    // down, never a device that only shares it.
    bool mOpenedWindow = false;
    EDeviceCapability mCapabilities = EDeviceCapability::None;
    // Why the device lacks each capability it lacks, by the capability's bit
    // ("it lacks VK_KHR_ray_query"); empty for one it has.
    char mShortfalls[kVkCapabilityBits][kVkShortfallLength] = {};
    // Optional device features beyond the capability bits, enabled when offered.
    bool mCustomBorderColors = false;
    bool mSamplerMirrorClampToEdge = false;
    bool mAddressBindingReport = false;
    // Array bindings may be left partly unwritten.
    bool mDescriptorBindingPartiallyBound = false;
    // What multisample depth resolves may use; sample zero is always among them.
    VkResolveModeFlags mDepthResolveModes = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    // Depth and stencil may be resolved with different modes.
    bool mIndependentResolve = false;
    // Resolve requests already reported as unusable, one bit per kind of
    // format and requested mode (vk_render_commands.cpp): a frame loop that
    // asks for the same resolve every frame is told once.
    uint32_t mReportedResolves = 0;
    // What one uniform-buffer descriptor may cover, and where a storage-buffer
    // descriptor may start (a multiple of the alignment); the smallest values
    // any device has until the device's own are read.
    uint32_t mMaxUniformBufferRange = 16384;
    uint64_t mMinStorageBufferOffsetAlignment = 256;
    // What the engine sizes its work from (the storage-buffer range among
    // them), and everything the physical device reported.
    DeviceLimits mLimits;
    VkPhysicalDeviceLimits mVkLimits = {};
    // Why the last ray-tracing pipeline that could not be created was
    // refused (its creation gives nothing to keep the reason in).
    char mLastRtPipelineRefusal[kVkRefusalLength] = {};
    // What shaders may use on the device, as created.
    VkShaderFeatures mShaderFeatures;
    // Pipelines may leave the polygon mode and the rasterization samples to
    // the command buffer (extended dynamic state 3).
    bool mDynamicPolygonMode = false;
    bool mDynamicRasterizationSamples = false;
    // A draw asked for lines or points where only filling is made, reported once.
    bool mReportedStaticPolygonMode = false;

    // The present entry point; a seam through which the presentation engine's answer can be staged.
    PFN_vkQueuePresentKHR mQueuePresent = nullptr;
    // The submission entry point; a seam through which a driver's refusal can be staged.
    PFN_vkQueueSubmit mQueueSubmit = nullptr;
    // The compute pipeline entry point; a seam through which a driver's refusal can be staged.
    PFN_vkCreateComputePipelines mCreateComputePipelines = nullptr;
    // The barrier entry point; a seam through which tests see every barrier recorded.
    PFN_vkCmdPipelineBarrier2 mCmdPipelineBarrier2 = nullptr;
    PFN_vkCmdSetPrimitiveTopologyEXT mCmdSetPrimitiveTopology = nullptr;
    PFN_vkCmdSetPolygonModeEXT mCmdSetPolygonMode = nullptr;
    PFN_vkCmdSetRasterizationSamplesEXT mCmdSetRasterizationSamples = nullptr;

    VkRayTracingProperties mRayTracingProperties = {};
    PFN_vkCreateAccelerationStructureKHR mCreateAccelerationStructure = nullptr;
    PFN_vkDestroyAccelerationStructureKHR mDestroyAccelerationStructure = nullptr;
    PFN_vkGetAccelerationStructureBuildSizesKHR mGetAccelerationStructureBuildSizes = nullptr;
    PFN_vkGetAccelerationStructureDeviceAddressKHR mGetAccelerationStructureDeviceAddress = nullptr;
    PFN_vkCmdBuildAccelerationStructuresKHR mCmdBuildAccelerationStructures = nullptr;
    PFN_vkCreateRayTracingPipelinesKHR mCreateRayTracingPipelines = nullptr;
    PFN_vkCmdTraceRaysKHR mCmdTraceRays = nullptr;
    PFN_vkGetRayTracingShaderGroupHandlesKHR mGetRayTracingShaderGroupHandles = nullptr;

    PFN_vkGetMemoryFdKHR mGetMemoryFd = nullptr;

    PFN_vkCreateDebugUtilsMessengerEXT mCreateDebugUtilsMessenger = nullptr;
    PFN_vkDestroyDebugUtilsMessengerEXT mDestroyDebugUtilsMessenger = nullptr;
    PFN_vkCmdBeginDebugUtilsLabelEXT mCmdBeginDebugUtilsLabel = nullptr;
    PFN_vkCmdEndDebugUtilsLabelEXT mCmdEndDebugUtilsLabel = nullptr;
    PFN_vkSetDebugUtilsObjectNameEXT mSetDebugUtilsObjectName = nullptr;
    VkDebugUtilsMessengerEXT mDebugMessenger = VK_NULL_HANDLE;

    VkVideoEncodeDevice mVideo = {};

    // The current recording of every command buffer, which the descriptor
    // sets it bound may still be in use by; guarded by the mutex.
    std::mutex mRecordingsMutex;
    Vector<uint64_t> mLiveRecordings;
    uint64_t mLastRecording = 0;

    // The device's memory types and heaps, read at creation, whether it
    // reports budgets (VK_EXT_memory_budget), and the memory the engine
    // holds: live allocations (never more than maxMemoryAllocationCount) and
    // bytes allocated from each heap.
    VkPhysicalDeviceMemoryProperties mMemoryProperties = {};
    bool mMemoryBudget = false;
    std::atomic<uint32_t> mLiveAllocations{0};
    std::atomic<uint64_t> mHeapBytes[VK_MAX_MEMORY_HEAPS] = {};
    // The shared blocks bottom-level structures take their memory from
    // (vk_structure_memory.h), a list guarded by the mutex.
    VkStructureBlock* mStructureBlocks = nullptr;
    std::mutex mStructureMutex;

    // Live resources; destroy_device reports a leak when any is not zero.
    std::atomic<uint64_t> mBufferMemoryBytes{0};
    std::atomic<uint64_t> mTextureMemoryBytes{0};
    std::atomic<uint32_t> mLiveTextures{0};
    std::atomic<uint32_t> mLiveBuffers{0};
    std::atomic<uint32_t> mLiveComputeShaders{0};
    std::atomic<uint32_t> mLiveGraphicsPipelines{0};
    std::atomic<uint32_t> mLiveRtPipelines{0};
    std::atomic<uint32_t> mLiveSamplers{0};
    std::atomic<uint32_t> mLiveAccelerationStructures{0};

    explicit GraphicsDevice(Allocator* owner)
        : mOwner(owner), mName(owner), mGraphicsQueues(owner), mVideoQueues(owner), mLiveRecordings(owner) {}
};

// Entry points (device group of the entry table).
void vk_enable_debug_layer();
GraphicsDevice* vk_create_device(EDeviceSelection selection, uint32_t value);
void vk_destroy_device(GraphicsDevice* device);
EDeviceVendor vk_get_device_vendor(GraphicsDevice* device);
const char* vk_get_device_name(GraphicsDevice* device, uint32_t* outLength);
void* vk_get_device_native_pointer(GraphicsDevice* device);
uint32_t vk_get_queue_count(GraphicsDevice* device, ECommandBufferType type);
bool vk_has_device_capabilities(GraphicsDevice* device, EDeviceCapability mask);
uint64_t vk_get_device_memory_usage(GraphicsDevice* device);
uint64_t vk_get_buffer_memory_usage(GraphicsDevice* device);
uint64_t vk_get_texture_memory_usage(GraphicsDevice* device);

// Every shader stage the device's pipelines can have: what a shader's writes
// may have come from, and what may still be reading a resource.
inline VkPipelineStageFlags2 vk_shader_stages(const GraphicsDevice* device) {
    VkPipelineStageFlags2 stages =
        VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    if (has_any_flag(device->mCapabilities, EDeviceCapability::RayTracing))
        stages |= VK_PIPELINE_STAGE_2_RAY_TRACING_SHADER_BIT_KHR;
    return stages;
}

// Makes a buffer or image create-info concurrent across the device's shared
// queue families; exclusive sharing stays when it has none.
template <class CreateInfo>
void vk_share_across_queue_families(const GraphicsDevice* device, CreateInfo& info) {
    if (device->mSharedFamilies.count < 2) return;
    info.sharingMode = VK_SHARING_MODE_CONCURRENT;
    info.queueFamilyIndexCount = device->mSharedFamilies.count;
    info.pQueueFamilyIndices = device->mSharedFamilies.indices;
}

// Takes a capability away from the device, with the reason given as a clause
// ("it lacks %s"); clearing a capability it does not have only replaces the reason.
void vk_drop_capability(GraphicsDevice* device, EDeviceCapability capability, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Why the device lacks a capability; empty when it has it.
const char* vk_capability_shortfall(const GraphicsDevice* device, EDeviceCapability capability);
// Appends a name to a list of names joined by ", " in a buffer of size bytes.
void vk_append_name(char* list, uint32_t size, const char* name);

// The process-wide debug-layer flag: set by enable_debug_layer, never cleared.
bool vk_is_debug_layer_enabled();

// True when any live counter or either byte counter is not zero.
bool vk_device_has_live_resources(GraphicsDevice* device);

// Whether a call's result says the device was lost, which then marks it so
// (reported once, naming the call); false for every other result.
bool vk_note_device_loss(GraphicsDevice* device, VkResult result, const char* call);
inline bool vk_is_device_lost(const GraphicsDevice* device) { return device->mLost.load(); }

}  // namespace vorn
