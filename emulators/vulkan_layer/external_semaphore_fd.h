#pragma once
// VK_KHR_external_semaphore_fd for drivers without it. The engine only needs
// the extension to be present when it creates a device; nothing calls its two
// entry points, so on an emulating device they fail with a documented error
// code (and forward to the driver on a device whose driver has the extension).

#include <vulkan/vulkan.h>

#include <cstdint>

#include "emulators/vulkan_layer/layer_extensions.h"

namespace vorn::vulkan_layer {

// The table entry for this extension, with its two entry points.
EmulatedDeviceExtension external_semaphore_fd_extension();

}  // namespace vorn::vulkan_layer
