#pragma once
// Queues and command buffers on a device that emulates video encode: the
// emulated family's queue is the driver's queue 0 of family 0, command pools
// of the family are pools of family 0, and a submission hands the video work
// its command buffers recorded to the coding thread.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

const LayerFunction* video_queue_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
