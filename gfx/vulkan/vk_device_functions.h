#pragma once
// Device-level entry points of the optional extensions. Where an extension is
// missing its capability bit is cleared and a fallback that does nothing is
// installed, so callers never meet a null function pointer.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

// In order: submission, dynamic state, ray tracing, memory export, debug utilities (which
// also creates the debug messenger).
void vk_load_device_functions(GraphicsDevice* device);

// What the ray-tracing fallbacks report, so that objects built on a device
// without ray tracing stay recognisable.
inline constexpr uint64_t kVkFallbackDeviceAddress = 0xDEADBEEF;
inline constexpr uint64_t kVkFallbackBuildSize = 64;

}  // namespace vorn
