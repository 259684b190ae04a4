#pragma once
// Video sessions, their memory and their parameters: a session's memory
// holds the layer's copies of the pictures it codes; parameters keep the
// application's SPS and PPS and write them as Annex B on request.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

const LayerFunction* video_session_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
