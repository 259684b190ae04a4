#pragma once
// The video coding commands. Begin, control and end record what the coding
// thread will apply; an encode becomes real commands in the same command
// buffer: the source and reference pictures are copied to layer memory, an
// event tells the coding thread, a wait on an event the coding thread sets
// holds the device until the picture is coded, and copies bring the coded
// bytes and the reconstruction to the application's buffer and setup picture.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

const LayerFunction* video_command_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
