#pragma once
// What every file of the Vulkan backend needs: the Vulkan declarations, the
// engine's logging, and the check that turns a failed Vulkan call into the
// backend's assertion line.

#include <vulkan/vulkan.h>

#include "core/log.h"

namespace vorn {

// Logs message as an assertion when result is not VK_SUCCESS; true on success.
inline bool vk_check(VkResult result, const char* message) { return VORN_ASSERT_MSG(result == VK_SUCCESS, message); }

// The value conversions give for an engine enumeration they do not know.
inline constexpr uint32_t kVkUnknownEnum = 0x7FFFFFFF;

}  // namespace vorn
