#pragma once
// What the video-encode emulation exports for tests, beside the layer's
// loader interface: settings no driver has, and a record of what it did. A
// test opens the layer's library by its full path, which gives it the very
// copy the Vulkan loader loaded.

#include <cstdint>

#define VORN_VIDEO_EMULATION_EXPORT extern "C" __attribute__((visibility("default")))

namespace vorn {

// Settings (bits of vorn_video_emulation_set_controls). Besides the first,
// each presents one way a real driver differs from the emulation's own shape.
inline constexpr uint32_t kVideoEmulationNoFormats = 0x1;  // the format query finds nothing
// Rate control DEFAULT and DISABLED only, and no maximum bitrate reported.
inline constexpr uint32_t kVideoEmulationNoBitrateControl = 0x2;
// Input pictures are read in blocks of 32 x 32 texels, reference pictures of 16 x 16.
inline constexpr uint32_t kVideoEmulationCoarseGranularity = 0x4;
// The encode queue family runs no transfers.
inline constexpr uint32_t kVideoEmulationEncodeFamilyWithoutTransfer = 0x8;
// Every reference picture of a coding scope must be a layer of one image.
inline constexpr uint32_t kVideoEmulationSharedReferenceImage = 0x10;
// Two drivers' shapes, which the environment variable VORN_VIDEO_EMULATION_SHAPE
// also selects ("intel", "amd") for processes that cannot call the setter
// before their first device: Intel's Mesa driver for H.264 encode and AMD's.
inline constexpr uint32_t kVideoEmulationIntelShape = kVideoEmulationNoBitrateControl | kVideoEmulationCoarseGranularity;
inline constexpr uint32_t kVideoEmulationAmdShape = kVideoEmulationEncodeFamilyWithoutTransfer | kVideoEmulationSharedReferenceImage;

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
    // The source image held the coded extent rounded up to the input
    // granularity, whose texels the coding reads.
    uint32_t sourceCoversGranularity;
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
    // Commands the application recorded or submitted against the rules of the
    // extensions (each also printed to standard error with its rule).
    uint32_t usageErrors;
};

VORN_VIDEO_EMULATION_EXPORT void vorn_video_emulation_set_controls(uint32_t controls);
VORN_VIDEO_EMULATION_EXPORT void vorn_video_emulation_get_stats(VideoEmulationStats* stats);
// The logs, oldest first: the count when records is null, else up to
// capacity records and the number written.
VORN_VIDEO_EMULATION_EXPORT uint32_t vorn_video_emulation_controls(VideoEmulationControl* records, uint32_t capacity);
VORN_VIDEO_EMULATION_EXPORT uint32_t vorn_video_emulation_encodes(VideoEmulationEncode* records, uint32_t capacity);
VORN_VIDEO_EMULATION_EXPORT uint32_t vorn_video_emulation_shared_resources(VideoEmulationSharedResource* records,
                                                                           uint32_t capacity);
// Empties the logs and sets the usage-error count back to 0.
VORN_VIDEO_EMULATION_EXPORT void vorn_video_emulation_clear_logs();

}  // namespace vorn
