#pragma once
// The state of the video-encode emulation on one device: the driver's entry
// points it calls, the objects it answers for (video pictures and their
// views, sessions, session parameters, feedback query pools), what each
// command buffer recorded, and the thread that codes submitted encodes.

#include <vk_video/vulkan_video_codec_h264std.h>
#include <vk_video/vulkan_video_codec_h264std_encode.h>
#include <vulkan/vulkan.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "emulators/vulkan_layer/h264/rate_control.h"

namespace vorn::vulkan_layer {

struct InstanceData;
class VideoWorker;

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
    PFN_vkResetCommandBuffer ResetCommandBuffer;
    PFN_vkCmdPipelineBarrier CmdPipelineBarrier;
    PFN_vkCmdPipelineBarrier2 CmdPipelineBarrier2;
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
    PFN_vkCreateEvent CreateEvent;
    PFN_vkDestroyEvent DestroyEvent;
    PFN_vkGetEventStatus GetEventStatus;
    PFN_vkSetEvent SetEvent;
    PFN_vkResetEvent ResetEvent;
    PFN_vkCmdSetEvent CmdSetEvent;
    PFN_vkCmdWaitEvents CmdWaitEvents;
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
        uint32_t pending = 0;  // submitted work that will write or reset it
    };
    VkQueryType type;
    VkVideoEncodeFeedbackFlagsKHR feedback;
    std::mutex mutex;
    std::condition_variable changed;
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

// Rate control as the last coding control set it.
struct SessionRateControl {
    VkVideoEncodeRateControlModeFlagBitsKHR mode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
    h264::RateControlSettings settings;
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

    // Execution state, touched by the coding thread.
    std::mutex mutex;
    std::vector<bool> slotActive;
    SessionRateControl rateControl;
    h264::RateControl rateController;
};

// Work a command buffer recorded for the coding thread, run in submission order.
struct VideoJob {
    enum class EKind { Control, ResetQueries, Encode };
    EKind kind;
    VideoSession* session = nullptr;

    // Control.
    VkVideoCodingControlFlagsKHR controlFlags = 0;
    bool hasRateControl = false;
    SessionRateControl rateControl;

    // Query resets, and the encode's feedback query.
    QueryPoolState* queryPool = nullptr;
    uint32_t firstQuery = 0;
    uint32_t queryCount = 0;

    // Encode: the copies of everything it codes from, and the events the
    // device and the coding thread hand the picture over with (null when the
    // encode could not be recorded and only reports an error).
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
        int32_t setupSlot;
        int32_t referenceSlot;
        VkDeviceSize dstRange;
        bool valid;
    } encode = {};
    VkDevice device = VK_NULL_HANDLE;
    const VideoDispatch* next = nullptr;
    VkEvent deviceEvent = VK_NULL_HANDLE;  // set by the device once the pictures are in layer memory
    VkEvent hostEvent = VK_NULL_HANDLE;    // set by the coding thread once the coded picture is
    bool cancelled = false;                // its submission failed; guarded by the worker

    ~VideoJob();
};

// What one command buffer recorded of video coding.
struct CommandBufferVideo {
    VideoSession* session = nullptr;
    SessionParameters* parameters = nullptr;
    QueryPoolState* activeQueryPool = nullptr;
    uint32_t activeQuery = 0;
    std::vector<std::shared_ptr<VideoJob>> jobs;
};

struct VideoDevice {
    VideoDevice();
    ~VideoDevice();

    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    uint32_t emulatedFamily = 0;  // the driver's family count
    VideoDispatch next = {};
    VkPhysicalDeviceMemoryProperties memory = {};

    std::mutex mutex;  // guards the maps
    std::unordered_map<VkImage, VideoImage> images;
    std::unordered_map<VkImageView, std::unique_ptr<PictureView>> views;
    std::unordered_map<VkVideoSessionKHR, std::unique_ptr<VideoSession>> sessions;
    std::unordered_map<VkVideoSessionParametersKHR, std::unique_ptr<SessionParameters>> parameters;
    std::unordered_map<VkQueryPool, std::unique_ptr<QueryPoolState>> queryPools;
    std::unordered_map<VkCommandBuffer, VkCommandPool> commandBufferPools;
    std::unordered_map<VkCommandBuffer, CommandBufferVideo> commandBuffers;
    std::unique_ptr<VideoWorker> worker;

    // Looked up under the mutex; null for objects of the driver.
    PictureView* find_view(VkImageView view);
    VideoSession* find_session(VkVideoSessionKHR session);
    SessionParameters* find_parameters(VkVideoSessionParametersKHR parameters);
    QueryPoolState* find_query_pool(VkQueryPool pool);
    const VideoImage* find_image(VkImage image);
    // The command buffer's record, made on first use.
    CommandBufferVideo& command_buffer(VkCommandBuffer commandBuffer);
    // Forgets what command buffers recorded (on reset, free, pool reset).
    void forget_command_buffer(VkCommandBuffer commandBuffer);
};

// Set up for a device that enabled the emulated extensions; null when the
// driver lacks an entry point the emulation needs.
std::unique_ptr<VideoDevice> create_video_device(VkDevice device, VkPhysicalDevice physicalDevice, uint32_t emulatedFamily,
                                                 PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr, const InstanceData& instance);
// Stops the coding thread and releases every object the application left.
void destroy_video_device(VideoDevice* video);

// The emulation of the device a dispatchable handle belongs to; null when
// the device does not emulate video encode.
VideoDevice* find_video_device(const void* dispatchableHandle);

}  // namespace vorn::vulkan_layer
