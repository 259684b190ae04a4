#pragma once
// What every file of the Vulkan backend needs: the Vulkan declarations, the
// engine's logging, and the check that turns a failed Vulkan call into the
// backend's assertion line.

#include <vulkan/vulkan.h>

#include "core/allocator.h"
#include "core/log.h"

namespace vorn {

// Logs message as an assertion when result is not VK_SUCCESS; true on success.
inline bool vk_check(VkResult result, const char* message) { return VORN_ASSERT_MSG(result == VK_SUCCESS, message); }

// A graphics record from the allocator; null, with "Vulkan API: Failed to
// allocate the <what> record.", when the allocator has no memory.
template <class T, class... Args>
T* vk_new_record(Allocator* allocator, const char* what, Args&&... args) {
    T* record = allocator != nullptr ? make_new<T>(allocator, std::forward<Args>(args)...) : nullptr;
    if (record == nullptr) VORN_ASSERT_FAIL("Vulkan API: Failed to allocate the %s record.", what);
    return record;
}

// The value conversions give for an engine enumeration they do not know.
inline constexpr uint32_t kVkUnknownEnum = 0x7FFFFFFF;

}  // namespace vorn
