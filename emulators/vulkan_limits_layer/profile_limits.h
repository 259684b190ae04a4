#pragma once
// The minimum-limits profile: every limit at the value the least capable
// conformant device may report (the least of a maximum, the largest
// alignment or granularity asked of the application), wherever the driver
// reports better. Limits that depend on an optional feature take the value
// a device with that feature must at least have, so that limits and
// features stay consistent.

#include <vulkan/vulkan.h>

#include "emulators/vulkan_limits_layer/device_profile.h"

namespace vorn::limits_layer {

void lower_limits(const DeviceProfile& profile, VkPhysicalDeviceLimits* limits);
// The limits in the property structures of the chain the layer knows.
void lower_property_chain(const DeviceProfile& profile, void* chain);
// An image's extent, layers, mips and samples within the lowered limits.
void lower_image_format_properties(const VkPhysicalDeviceLimits& limits, VkImageType type, VkImageCreateFlags flags,
                                   VkImageFormatProperties* properties);

}  // namespace vorn::limits_layer
