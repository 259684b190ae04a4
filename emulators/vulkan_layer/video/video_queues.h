#pragma once
// Queues on a device that emulates video encode: the emulated family's queue
// runs on the driver's queue 0 of family 0 under a handle of its own, and a
// submission of command buffers that recorded video work runs in parts. Each
// part up to an encode's split is submitted and waited for, the work recorded
// with it is run (coding the picture whose copies just completed), and the
// next part goes on from there. The last part carries the submission's fence
// and signals.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

struct VideoDevice;

// The layer's queue command of that name, when the device's driver has it.
PFN_vkVoidFunction find_queue_function(const VideoDevice& video, const char* name);

}  // namespace vorn::vulkan_layer
