#pragma once
// The emulation's side of its exported diagnostics: the settings, the live
// object counters and the logs of controls, encodes and shared resources,
// shared by every device.

#include <atomic>
#include <cstdint>

#include <vulkan/vulkan.h>

#include "emulators/vulkan_layer/video/video_emulation_exports.h"

namespace vorn::vulkan_layer {

// The settings: those set through the export, and the shape the environment names.
uint32_t video_controls();

enum class EVideoCounter : uint32_t { Sessions, SessionParameters, QueryPools, PictureViews, EncodeCommands, Count };
void count_video_object(EVideoCounter counter, int32_t delta);

void log_video_control(const VideoEmulationControl& record);
void log_video_encode(const VideoEmulationEncode& record);
// Logs a buffer or image created with concurrent sharing; others are not logged.
void log_shared_resource(uint64_t handle, VkSharingMode mode, uint32_t familyCount, const uint32_t* families);

// Counts a command used against a valid-usage rule and prints the rule and
// what broke it to standard error, as a validation layer would.
void report_usage_error(const char* rule, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vorn::vulkan_layer
