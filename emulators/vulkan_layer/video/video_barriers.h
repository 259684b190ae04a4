#pragma once
// Barriers and event dependencies on a device that emulates video encode.
// Video coding runs as transfers here, so video stages and accesses become
// transfer ones, video layouts become GENERAL (the layout the emulation's
// copies use), and the emulated queue family becomes family 0; and like every
// command they go to the segment their command buffer records into.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

struct VideoDevice;

// The barrier and event commands, when the next layer has them.
PFN_vkVoidFunction find_barrier_command(const VideoDevice& video, const char* name);

}  // namespace vorn::vulkan_layer
