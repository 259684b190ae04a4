#pragma once
// The features a profile hides, in every structure that reports them: a
// feature promoted to core is hidden in its extension's structure and in the
// core version's alike, and a hidden extension's structure reports nothing.

#include <vulkan/vulkan.h>

#include <string>

#include "emulators/vulkan_limits_layer/device_profile.h"

namespace vorn::limits_layer {

// Clears what the profile hides in the core features and in every known
// structure of the chain (unknown ones are left as the driver wrote them).
void hide_features(const DeviceProfile& profile, VkPhysicalDeviceFeatures* core, void* chain);

// The features a device create-info asks for beyond what `query` (the
// layer's own, hidden, answer) reports: empty when every requested feature is
// offered, else the structure and member that is not, for the refusal's line.
using FeatureQuery = void (*)(VkPhysicalDevice, VkPhysicalDeviceFeatures2*);
std::string unoffered_feature(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo& createInfo, FeatureQuery query);

}  // namespace vorn::limits_layer
