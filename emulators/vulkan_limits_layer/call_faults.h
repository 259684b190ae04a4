#pragma once
// Any fallible command failing once, as a driver short of host or device
// memory (or of pool space) fails it, for the profiles:
//   fail-call=NAME:K[:RESULT]  the K-th call of entry point NAME in the process
//                              (every device's, counted from 1) returns RESULT
//                              and reaches nothing below, once. RESULT is a
//                              VkResult error name; without it, the first error
//                              the Vulkan specification lists for NAME. The
//                              profile may be given once for each of several
//                              entry points.
//   trace-calls                each call of an entry point below writes
//                              "[vorn device limits] call NAME N RESULT" on
//                              standard error, so that a sweep knows how many
//                              calls of each a run makes, and when.
// The entry points are the device's commands that return a VkResult with an
// error among its results (kCallFaultEntryPoints), and vkCreateDevice.

#include <vulkan/vulkan.h>

#include <string>

#include "emulators/vulkan_limits_layer/device_profile.h"

namespace vorn::limits_layer {

// True when name is one of the profiles above with a valid value, which it
// then adds to profile.
bool parse_call_profile(const std::string& name, CallProfile* profile);

// The error a fail-call of that entry point returns by default, or
// VK_SUCCESS for a name the layer cannot fail.
VkResult default_call_fault(const char* entryPoint);

// Counts a call of vkCreateDevice: true, with the result to return, when the
// profile fails this one.
bool create_device_fails(const CallProfile& profile, VkResult* result);
void trace_create_device(const CallProfile& profile, VkResult result);

// The layer's records of the devices whose commands it may fail. resolve
// gives the function a name reaches below this part of the layer.
using CallResolver = PFN_vkVoidFunction (*)(VkDevice device, const char* name);
void call_faults_device_created(VkDevice device, const CallProfile& profile, CallResolver resolve);
void call_faults_device_destroyed(VkDevice device);

// The layer's own entry point of that name, where the device's profile fails
// or traces calls and the layer below has the name; null otherwise.
PFN_vkVoidFunction call_fault_device_function(VkDevice device, const char* name);

}  // namespace vorn::limits_layer
