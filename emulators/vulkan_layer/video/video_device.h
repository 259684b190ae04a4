#pragma once
// The state of the video-encode emulation on one device: the driver's entry
// points it calls, the objects it answers for (video pictures and their
// views, sessions, session parameters, feedback query pools), and what each
// command buffer recorded.
//
// An encode splits its command buffer in two: the commands up to and
// including the copies of its pictures to layer memory stay in the
// application's command buffer (or the segment before), the rest go into a
// segment the layer records beside it. A submission of the command buffer is
// split there as well: the layer submits the first part, waits for it, codes
// the picture, and submits the rest, which copies the coded bytes and the
// reconstruction out. (A device cannot wait within a submission for the host:
// host signals of events must come before the waiting submission.)

#include <vk_video/vulkan_video_codec_h264std.h>
#include <vk_video/vulkan_video_codec_h264std_encode.h>
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "emulators/vulkan_layer/h264/rate_control.h"
#include "emulators/vulkan_layer/video/video_recording_dispatch.h"

namespace vorn::vulkan_layer {

struct InstanceData;

// The next layer's device functions the emulation calls.
struct VideoDispatch {
    PFN_vkGetDeviceProcAddr GetDeviceProcAddr;
    PFN_vkCreateImage CreateImage;
    PFN_vkDestroyImage DestroyImage;
    PFN_vkCreateImageView CreateImageView;
    PFN_vkDestroyImageView DestroyImageView;
    PFN_vkCreateBuffer CreateBuffer;
    PFN_vkDestroyBuffer DestroyBuffer;
    PFN_vkGetBufferMemoryRequirements GetBufferMemoryRequirements;
    PFN_vkBindBufferMemory BindBufferMemory;
    PFN_vkMapMemory MapMemory;
    PFN_vkUnmapMemory UnmapMemory;
    PFN_vkFreeMemory FreeMemory;
    PFN_vkCreateCommandPool CreateCommandPool;
    PFN_vkDestroyCommandPool DestroyCommandPool;
    PFN_vkResetCommandPool ResetCommandPool;
    PFN_vkAllocateCommandBuffers AllocateCommandBuffers;
    PFN_vkFreeCommandBuffers FreeCommandBuffers;
    PFN_vkBeginCommandBuffer BeginCommandBuffer;
    PFN_vkEndCommandBuffer EndCommandBuffer;
    PFN_vkResetCommandBuffer ResetCommandBuffer;
    PFN_vkCmdPipelineBarrier CmdPipelineBarrier;
    PFN_vkCmdPipelineBarrier2 CmdPipelineBarrier2;
    PFN_vkCmdWaitEvents CmdWaitEvents;
    PFN_vkCmdWaitEvents2 CmdWaitEvents2;
    PFN_vkCmdSetEvent2 CmdSetEvent2;
    PFN_vkCreateQueryPool CreateQueryPool;
    PFN_vkDestroyQueryPool DestroyQueryPool;
    PFN_vkCmdResetQueryPool CmdResetQueryPool;
    PFN_vkResetQueryPool ResetQueryPool;
    PFN_vkCmdBeginQuery CmdBeginQuery;
    PFN_vkCmdEndQuery CmdEndQuery;
    PFN_vkGetQueryPoolResults GetQueryPoolResults;
    PFN_vkGetDeviceQueue GetDeviceQueue;
    PFN_vkGetDeviceQueue2 GetDeviceQueue2;
    PFN_vkQueueSubmit QueueSubmit;
    PFN_vkQueueSubmit2 QueueSubmit2;
    PFN_vkQueueWaitIdle QueueWaitIdle;
    PFN_vkQueueBindSparse QueueBindSparse;
    PFN_vkQueuePresentKHR QueuePresentKHR;
    PFN_vkQueueBeginDebugUtilsLabelEXT QueueBeginDebugUtilsLabelEXT;
    PFN_vkQueueEndDebugUtilsLabelEXT QueueEndDebugUtilsLabelEXT;
    PFN_vkQueueInsertDebugUtilsLabelEXT QueueInsertDebugUtilsLabelEXT;
    PFN_vkCreateFence CreateFence;
    PFN_vkDestroyFence DestroyFence;
    PFN_vkWaitForFences WaitForFences;
    PFN_vkResetFences ResetFences;
    PFN_vkCmdCopyImageToBuffer CmdCopyImageToBuffer;
    PFN_vkCmdCopyBufferToImage CmdCopyBufferToImage;
    PFN_vkCmdCopyBuffer CmdCopyBuffer;
};

// An image the application made for video pictures. The driver's image is
// made in whole macroblocks, so reconstructions keep their padding.
struct VideoImage {
    VkFormat format;
    VkExtent2D extent;  // as the application asked
    VkExtent2D stored;  // what the driver's image holds
    uint32_t layers;
};

// A view of a video picture; the driver cannot view these images, so views
// are the layer's own handles.
struct PictureView {
    VkImage image;
    uint32_t baseLayer;
    uint32_t layerCount;
};

// One layer's query pool: feedback or result-status queries.
struct QueryPoolState {
    struct Query {
        bool available = false;
        int32_t status = 0;
        uint64_t offset = 0;
        uint64_t bytes = 0;
        bool overrides = false;
    };
    VkQueryType type;
    VkVideoEncodeFeedbackFlagsKHR feedback;
    std::mutex mutex;
    std::vector<Query> queries;
};

// A sequence parameter set with the structures it points to kept beside it.
struct StoredSps {
    StdVideoH264SequenceParameterSet sps;
    StdVideoH264SequenceParameterSetVui vui;
    StdVideoH264HrdParameters hrd;
    bool overridden;

    // Copies what the application's structure points to.
    static StoredSps from(const StdVideoH264SequenceParameterSet& sps);
    // The structure with its pointers aimed at this object's copies.
    StdVideoH264SequenceParameterSet resolve();
};

struct StoredPps {
    StdVideoH264PictureParameterSet pps;
    bool overridden;
};

struct VideoSession;

struct SessionParameters {
    VideoSession* session;
    uint32_t maxSps;
    uint32_t maxPps;
    uint32_t updateSequence = 0;
    std::map<uint32_t, StoredSps> sps;                      // by seq_parameter_set_id
    std::map<std::pair<uint32_t, uint32_t>, StoredPps> pps;  // by (sps id, pps id)
};

// Rate control as an application states it, field by field: the begin of
// every coding scope must state again what the session has (or nothing, when
// it has the default).
struct StatedRateControl {
    uint32_t mode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
    uint32_t layerCount = 0;
    uint32_t virtualBufferSizeInMs = 0;
    uint32_t initialVirtualBufferSizeInMs = 0;
    // The first layer.
    uint64_t averageBitrate = 0;
    uint64_t maxBitrate = 0;
    uint32_t frameRateNumerator = 0;
    uint32_t frameRateDenominator = 0;
    bool h264 = false;
    uint32_t h264Flags = 0;
    uint32_t gopFrameCount = 0;
    uint32_t idrPeriod = 0;
    uint32_t consecutiveBFrameCount = 0;
    uint32_t temporalLayerCount = 0;
    bool h264Layer = false;
    int32_t minQp[3] = {};  // used or not, I, P, B
    int32_t maxQp[3] = {};
    bool useMinQp = false;
    bool useMaxQp = false;
    bool useMaxFrameSize = false;
    uint32_t maxFrameSize[3] = {};

    bool operator==(const StatedRateControl&) const = default;
};

// Rate control as the last coding control set it.
struct SessionRateControl {
    VkVideoEncodeRateControlModeFlagBitsKHR mode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
    h264::RateControlSettings settings;
    StatedRateControl stated;
};

struct VideoSession {
    VkExtent2D maxCodedExtent;
    uint32_t maxDpbSlots;
    // Layer memory the pictures pass through, in the memory bound to the
    // session: the source, the reference, the reconstruction, the coded bytes.
    VkBuffer staging = VK_NULL_HANDLE;
    VkMemoryRequirements requirements = {};
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;
    VkDeviceSize sourceOffset = 0;
    VkDeviceSize referenceOffset = 0;
    VkDeviceSize reconstructionOffset = 0;
    VkDeviceSize codedOffset = 0;
    VkDeviceSize codedCapacity = 0;

    // Execution state, touched when a submission runs the session's work.
    std::mutex mutex;
    std::vector<bool> slotActive;
    SessionRateControl rateControl;
    h264::RateControl rateController;
    // Whether the coding scope running now began as the rules require; the
    // coding in one that did not is refused.
    bool scopeValid = true;
};

// Work a command buffer recorded for the layer, run in submission order when
// the submission reaches the end of the segment it was recorded in.
struct VideoJob {
    enum class EKind { Begin, Control, ResetQueries, Encode };
    EKind kind;
    VideoSession* session = nullptr;
    uint32_t segment = 0;  // 0: the application's command buffer; i: the layer's segment i

    // Begin: the rate control it stated, if any. Control: the rate control it sets.
    VkVideoCodingControlFlagsKHR controlFlags = 0;
    bool hasRateControl = false;
    SessionRateControl rateControl;

    // Query resets, and the encode's feedback query.
    QueryPoolState* queryPool = nullptr;
    uint32_t firstQuery = 0;
    uint32_t queryCount = 0;

    // Encode: copies of everything it codes from. An encode that could not be
    // recorded (invalid) split nothing and only reports an error.
    struct Encode {
        StoredSps sps;
        StoredPps pps;
        StdVideoEncodeH264PictureInfo picture;
        StdVideoEncodeH264ReferenceListsInfo lists;
        bool hasLists;
        std::vector<StdVideoEncodeH264RefListModEntry> list0Modifications;
        std::vector<StdVideoEncodeH264RefListModEntry> list1Modifications;
        std::vector<StdVideoEncodeH264RefPicMarkingEntry> markings;
        StdVideoEncodeH264SliceHeader slice;
        int32_t constantQp;
        VkExtent2D codedExtent;
        VkExtent2D sourceExtent;  // what was copied of the source: at least the coded extent
        bool sourceCoversGranularity;
        int32_t setupSlot;
        int32_t referenceSlot;
        VkDeviceSize dstRange;
        bool valid;
    } encode = {};

    ~VideoJob();
};

// What one command buffer recorded of video coding.
struct CommandBufferVideo {
    VideoSession* session = nullptr;
    SessionParameters* parameters = nullptr;
    QueryPoolState* activeQueryPool = nullptr;
    uint32_t activeQuery = 0;
    std::vector<std::unique_ptr<VideoJob>> jobs;
    // The layer's segments 1, 2, … that follow the application's command
    // buffer, begun with its flags; recording goes into the last.
    std::vector<VkCommandBuffer> segments;
    VkCommandBufferUsageFlags beginFlags = 0;
};

struct VideoDevice {
    VideoDevice();
    ~VideoDevice();

    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    uint32_t emulatedFamily = 0;  // the driver's family count
    VideoDispatch next = {};
    RecordingDispatch recording = {};
    // Gives dispatchable objects the layer makes itself the loader's data.
    PFN_vkSetDeviceLoaderData setDeviceLoaderData = nullptr;
    VkPhysicalDeviceMemoryProperties memory = {};

    std::mutex mutex;  // guards the maps
    std::unordered_map<VkImage, VideoImage> images;
    // Buffers and images the application made concurrent that the driver has
    // exclusive, their families having become the driver's one.
    std::unordered_set<uint64_t> madeExclusive;
    std::unordered_map<VkImageView, std::unique_ptr<PictureView>> views;
    std::unordered_map<VkVideoSessionKHR, std::unique_ptr<VideoSession>> sessions;
    std::unordered_map<VkVideoSessionParametersKHR, std::unique_ptr<SessionParameters>> parameters;
    std::unordered_map<VkQueryPool, std::unique_ptr<QueryPoolState>> queryPools;
    std::unordered_map<VkCommandBuffer, VkCommandPool> commandBufferPools;
    std::unordered_map<VkCommandBuffer, CommandBufferVideo> commandBuffers;
    // The application's pools of the emulated family, each with the layer's
    // pool its segments come from (used under the application's own
    // synchronisation of its pool).
    std::unordered_map<VkCommandPool, VkCommandPool> segmentPools;
    // Submissions that run video work wait for their parts with this fence.
    // The mutex also keeps the two handles of the driver's queue 0 (below)
    // from reaching the driver at once.
    std::mutex submitMutex;
    VkFence partFence = VK_NULL_HANDLE;

    // The emulated family's queue runs on the driver's queue 0 of family 0
    // but is a handle of its own, this object, so that the layers above see
    // two queues of two families rather than one queue changing family. Its
    // first word is the loader's dispatch data, as in every dispatchable
    // handle.
    struct alignas(16) QueueHandle {
        void* loaderData = nullptr;
    } emulatedQueue;
    VkQueue driverQueue = VK_NULL_HANDLE;

    VkQueue emulated_queue() { return reinterpret_cast<VkQueue>(&emulatedQueue); }
    // The driver's queue an application's queue handle stands for.
    VkQueue driver_queue(VkQueue queue) { return queue == emulated_queue() ? driverQueue : queue; }

    // Looked up under the mutex; null for objects of the driver.
    PictureView* find_view(VkImageView view);
    VideoSession* find_session(VkVideoSessionKHR session);
    SessionParameters* find_parameters(VkVideoSessionParametersKHR parameters);
    QueryPoolState* find_query_pool(VkQueryPool pool);
    const VideoImage* find_image(VkImage image);
    // The command buffer's record, made on first use.
    CommandBufferVideo& command_buffer(VkCommandBuffer commandBuffer);
    // Forgets what a command buffer recorded (on reset, free, pool reset) and
    // frees its segments.
    void forget_command_buffer(VkCommandBuffer commandBuffer);
    // Where a command recorded into the command buffer goes: its last segment,
    // or itself. The second form is for callers holding the mutex.
    VkCommandBuffer recording_target(VkCommandBuffer commandBuffer);
    VkCommandBuffer recording_target_locked(VkCommandBuffer commandBuffer);
};

// Set up for a device that enabled the emulated extensions; null when the
// driver lacks an entry point the emulation needs.
std::unique_ptr<VideoDevice> create_video_device(VkDevice device, VkPhysicalDevice physicalDevice, uint32_t emulatedFamily,
                                                 PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr,
                                                 PFN_vkSetDeviceLoaderData setDeviceLoaderData, const InstanceData& instance);
// Releases every object the application left and the layer's own.
void destroy_video_device(VideoDevice* video);

// The emulation of the device a dispatchable handle belongs to; null when
// the device does not emulate video encode.
VideoDevice* find_video_device(const void* dispatchableHandle);

}  // namespace vorn::vulkan_layer
