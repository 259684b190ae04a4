#pragma once
// What the video-encode emulation exports for tests, beside the layer's
// loader interface: settings no driver has, and a record of what it did. A
// test opens the layer's library by its full path, which gives it the very
// copy the Vulkan loader loaded.

#include <cstdint>

#define VORN_VIDEO_EMULATION_EXPORT extern "C" __attribute__((visibility("default")))

namespace vorn {

// Settings (bits of vorn_video_emulation_set_controls).
inline constexpr uint32_t kVideoEmulationNoFormats = 0x1;  // the format query finds nothing

// One coding-control command as the emulation ran it.
struct VideoEmulationControl {
    uint32_t flags;  // VkVideoCodingControlFlagsKHR
    uint32_t rateControlMode;
    uint64_t averageBitrate;
    uint32_t frameRateNumerator;
    uint32_t frameRateDenominator;
};

// One encode as the emulation ran it.
struct VideoEmulationEncode {
    int32_t setupSlot;      // −1 without a setup slot
    int32_t referenceSlot;  // the slot RefPicList0[0] named, −1 for I pictures
    uint32_t pictureType;   // StdVideoH264PictureType
    uint32_t frameNum;
    int32_t picOrderCnt;
    int32_t qp;
    uint32_t attempts;  // codings until the picture fit the buffer
    uint32_t bytes;
    int32_t status;  // VkQueryResultStatusKHR
    uint32_t codingMicroseconds;
};

// A buffer or image the application created with concurrent sharing, and the
// families it listed (before the emulated family becomes the driver's).
struct VideoEmulationSharedResource {
    uint64_t handle;  // the VkBuffer or VkImage
    uint32_t familyCount;
    uint32_t families[4];  // the first four listed
};

struct VideoEmulationStats {
    uint32_t liveSessions;
    uint32_t liveSessionParameters;
    uint32_t liveQueryPools;
    uint32_t livePictureViews;
    uint32_t liveEncodeCommands;  // recorded encodes still held by command buffers
};

VORN_VIDEO_EMULATION_EXPORT void vorn_video_emulation_set_controls(uint32_t controls);
VORN_VIDEO_EMULATION_EXPORT void vorn_video_emulation_get_stats(VideoEmulationStats* stats);
// The logs, oldest first: the count when records is null, else up to
// capacity records and the number written.
VORN_VIDEO_EMULATION_EXPORT uint32_t vorn_video_emulation_controls(VideoEmulationControl* records, uint32_t capacity);
VORN_VIDEO_EMULATION_EXPORT uint32_t vorn_video_emulation_encodes(VideoEmulationEncode* records, uint32_t capacity);
VORN_VIDEO_EMULATION_EXPORT uint32_t vorn_video_emulation_shared_resources(VideoEmulationSharedResource* records,
                                                                           uint32_t capacity);
VORN_VIDEO_EMULATION_EXPORT void vorn_video_emulation_clear_logs();

}  // namespace vorn
