#pragma once
// Images, image views, buffers and memory on a device that emulates video
// encode: video pictures and bitstream buffers reach the driver as plain
// transfer resources, views of video pictures are the layer's own, and the
// emulated queue family becomes the driver's family 0 in sharing lists.

#include <cstdint>

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

struct VideoDevice;

// A queue family index as the driver knows it.
uint32_t driver_queue_family(const VideoDevice& video, uint32_t family);

const LayerFunction* video_resource_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
