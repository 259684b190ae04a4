#pragma once
// The video-encode emulation as the layer's tables see it: the three
// extensions it reports, and the functions it answers on physical devices
// and on devices that enabled it.

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

EmulatedDeviceExtension video_queue_extension();
EmulatedDeviceExtension video_encode_queue_extension();
EmulatedDeviceExtension video_encode_h264_extension();

// Physical-device functions, answered for every physical device (the
// driver's answer where it has video encode itself).
PFN_vkVoidFunction find_video_physical_device_function(const char* name);
struct VideoDevice;
// Device functions of a device that emulates video encode.
PFN_vkVoidFunction find_video_device_function(const VideoDevice& video, const char* name);

}  // namespace vorn::vulkan_layer
