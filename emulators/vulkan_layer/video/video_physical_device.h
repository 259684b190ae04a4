#pragma once
// The physical-device answers of the video-encode emulation: the extra queue
// family, the capabilities of the one profile, its picture format and its
// quality level. Physical devices whose driver has video encode get the
// driver's answers.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

const LayerFunction* video_physical_device_functions(uint32_t* count);

}  // namespace vorn::vulkan_layer
