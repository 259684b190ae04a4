#pragma once
// The video coding commands. Begin, control and end record what the layer
// applies when a submission runs them; an encode becomes real commands around
// a split of its command buffer: the source and reference pictures are copied
// to layer memory at the end of the part before, and the coded bytes and the
// reconstruction copied to the application's buffer and setup picture at the
// start of the segment after.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

const LayerFunction* video_command_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
