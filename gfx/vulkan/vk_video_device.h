#pragma once
// The video-encode part of device set-up: the fourteen Vulkan Video entry
// points, the one H.264 profile the encoder uses, and what the driver can do
// with it (capabilities and the picture format). A device without video
// encode gets entry points that do nothing, so callers never meet null.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

// Run by device creation after the other device functions are loaded.
void vk_query_video_encode_capabilities(GraphicsDevice* device);

// The picture format among the formats the device lists for encode input:
// NV12, 2D and optimally tiled, with every usage bit asked for; undefined
// where no entry has them.
VkFormat vk_choose_picture_format(const VkVideoFormatPropertiesKHR* formats, uint32_t count, VkImageUsageFlags usage);

// The rate-control mode of the capabilities: CBR where offered, else VBR,
// else DEFAULT. A bitrate mode needs at least one layer and a maximum bitrate.
VkVideoEncodeRateControlModeFlagBitsKHR vk_choose_rate_control_mode(VkVideoEncodeRateControlModeFlagsKHR modes, uint32_t maxLayers,
                                                                     uint64_t maxBitrate);

}  // namespace vorn
