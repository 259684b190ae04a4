#pragma once
// Queues on a device that emulates video encode: the emulated family's queue
// is the driver's queue 0 of family 0, and a submission of command buffers
// that recorded video work runs in parts. Each part up to an encode's split is
// submitted and waited for, the work recorded with it is run (coding the
// picture whose copies just completed), and the next part goes on from there.
// The last part carries the submission's fence and signals.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

const LayerFunction* video_queue_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
