#pragma once
// Barriers on a device that emulates video encode. Video coding runs as
// transfers here, so video stages and accesses become transfer ones, video
// layouts become GENERAL (the layout the emulation's copies use), and the
// emulated queue family becomes family 0.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

const LayerFunction* video_barrier_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
