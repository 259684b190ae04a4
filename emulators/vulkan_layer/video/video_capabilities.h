#pragma once
// What the video-encode emulation reports about itself, in one table: the
// extensions' answers to the capability, format, quality-level and
// queue-family queries all come from here, and every value is one the
// emulation honours. The settings can make it present a real driver's shape
// instead of its own (video_emulation_exports.h).

#include <vulkan/vulkan.h>

#include <cstdint>

namespace vorn::vulkan_layer {

struct VideoEncodeLimits {
    VkExtent2D minCodedExtent;
    VkExtent2D maxCodedExtent;
    uint32_t maxDpbSlots;
    uint32_t maxActiveReferencePictures;
    uint64_t maxBitrate;
    int32_t minQp;
    int32_t maxQp;
    VkVideoEncodeRateControlModeFlagsKHR rateControlModes;
    VkVideoEncodeFeedbackFlagsKHR feedbackFlags;
    VkImageUsageFlags pictureUsage;  // what video pictures may be used for
    VkFormat pictureFormat;
    VkVideoCapabilityFlagsKHR capabilityFlags;
    VkExtent2D pictureAccessGranularity;
    VkExtent2D inputGranularity;
    VkQueueFlags queueFlags;  // of the emulated family
};
// The table under the current settings.
VideoEncodeLimits video_encode_limits();

// Checks one profile: VK_SUCCESS when it is the one the emulation codes
// (H.264 Main, 4:2:0, 8-bit), else the error code the queries return for it.
VkResult check_video_profile(const VkVideoProfileInfoKHR* profile);
// Every profile of a profile list (a list without profiles is refused).
VkResult check_video_profile_list(const VkVideoProfileListInfoKHR* list);

// The physical-device queries, for a device whose driver lacks video encode.
// queueFamilyIndex is the emulated family's (the driver's family count).
VkResult video_capabilities(const VkVideoProfileInfoKHR* profile, VkVideoCapabilitiesKHR* capabilities);
VkResult video_format_properties(const VkPhysicalDeviceVideoFormatInfoKHR* info, uint32_t* count,
                                 VkVideoFormatPropertiesKHR* properties);
VkResult video_quality_level_properties(const VkPhysicalDeviceVideoEncodeQualityLevelInfoKHR* info,
                                        VkVideoEncodeQualityLevelPropertiesKHR* properties);
// The emulated queue family: video encode (and transfer, unless the settings
// say otherwise), one queue.
VkQueueFamilyProperties emulated_queue_family(const VkQueueFamilyProperties& driverFamily0);
// Fills the video structures chained to one family's properties.
void fill_queue_family_video_properties(void* chain, bool emulatedFamily);

// Searches a pNext chain for a structure type.
const void* find_in_chain(const void* chain, VkStructureType type);
void* find_in_chain(void* chain, VkStructureType type);

}  // namespace vorn::vulkan_layer
