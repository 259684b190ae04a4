#pragma once
// The profiles that make the device below fail as a real GPU does when it
// fails, at the points where a driver reports it:
//   device-lost-at-submit=N  the device's N-th queue submission (vkQueueSubmit,
//                            vkQueueSubmit2) returns VK_ERROR_DEVICE_LOST and
//                            reaches no queue. From then on the device is lost:
//                            every command that may report a lost device does
//                            (submissions, fence, event and semaphore waits and
//                            queries, query results, queue and device idle
//                            waits, the swap chain's acquire and present),
//                            without waiting for work that will never run.
//                            Each device counts its own submissions, so one
//                            run loses every device it makes at the same point
//                            of its life.
//   count-submissions        each device reports on standard error each
//                            submission it is given, with its number, and
//                            their count when it is destroyed: the points a
//                            sweep of N has to try, and when the application
//                            reached them.
//   no-timestamps            no queue family writes timestamps
//                            (timestampValidBits 0) and
//                            timestampComputeAndGraphics is false.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include "emulators/vulkan_limits_layer/device_profile.h"

namespace vorn::limits_layer {

// The layer's own version of a function the profile of the object takes
// over, where the layer below has it; null for any other name.
PFN_vkVoidFunction submission_fault_instance_function(VkInstance instance, const char* name);
PFN_vkVoidFunction submission_fault_device_function(VkDevice device, const char* name);

// What the functions above need of an object made under a profile: the next
// layer's entry points and the profile, from creation to destruction.
void track_instance_faults(VkInstance instance, PFN_vkGetInstanceProcAddr next, const DeviceProfile& profile);
void forget_instance_faults(VkInstance instance);
void track_device_faults(VkDevice device, PFN_vkGetDeviceProcAddr next, const DeviceProfile& profile);
// With count-submissions, reports the device's submissions first.
void forget_device_faults(VkDevice device);

// The limits of a device without timestamps, under no-timestamps.
void hide_timestamps(const DeviceProfile& profile, VkPhysicalDeviceLimits* limits);

}  // namespace vorn::limits_layer
