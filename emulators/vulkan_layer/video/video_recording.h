#pragma once
// Command buffers on a device that emulates video encode. Pools of the
// emulated family are pools of the driver's family 0, each with a pool of the
// layer's beside it for the segments its command buffers split into at
// encodes; a command recorded into a split command buffer goes into its last
// segment.

#include "emulators/vulkan_layer/layer_extensions.h"
#include "emulators/vulkan_layer/video/video_recording_dispatch.h"

namespace vorn::vulkan_layer {

struct VideoDevice;

// Pool and command-buffer life cycle.
const LayerFunction* video_recording_functions(uint32_t* count);
// The recording command of that name, when the next layer has it.
PFN_vkVoidFunction find_recording_command(const RecordingDispatch& dispatch, const char* name);

// Whether the command buffer comes from a pool of the emulated family. Under
// the device's mutex.
bool records_video(VideoDevice* video, VkCommandBuffer commandBuffer);
// Begins a new segment of the command buffer and returns it (null when none
// could be made). Under the device's mutex.
VkCommandBuffer start_segment(VideoDevice* video, VkCommandBuffer commandBuffer);

}  // namespace vorn::vulkan_layer
