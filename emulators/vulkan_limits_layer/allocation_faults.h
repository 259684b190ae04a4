#pragma once
// Device memory as a real GPU runs out of it, for the profiles that make
// vkAllocateMemory fail the way drivers do:
//   fail-allocation=K       the K-th vkAllocateMemory of the process (every
//                           device's, counted from 1) returns
//                           VK_ERROR_OUT_OF_DEVICE_MEMORY, once;
//   device-local-heap=SIZE  every device-local heap reports at most SIZE
//                           bytes (and VK_EXT_memory_budget a budget within
//                           it and the process's own usage), and an
//                           allocation that would pass it returns
//                           VK_ERROR_OUT_OF_DEVICE_MEMORY;
//   max-allocations=N       maxMemoryAllocationCount reports at most N, and a
//                           device's allocation past its reported count (N,
//                           or minimum-limits' 4096) returns
//                           VK_ERROR_TOO_MANY_OBJECTS;
//   trace-allocations       each vkAllocateMemory writes its number, size and
//                           result on standard error, so that a run can be
//                           counted and a sweep try every K.
// Each refusal writes a line on standard error saying why. A heap's bytes are
// counted across every device of the process, as one GPU's are.

#include <vulkan/vulkan.h>

#include <string>

#include "emulators/vulkan_limits_layer/device_profile.h"

namespace vorn::limits_layer {

// True when name is one of the profiles above with a valid value, which it
// then sets in profile.
bool parse_allocation_profile(const std::string& name, AllocationProfile* profile);

// The allocation count the profile reports, within the driver's.
void limit_allocation_count(const DeviceProfile& profile, VkPhysicalDeviceLimits* limits);

// The layer's records of the instances and devices whose memory it watches.
void allocation_faults_instance_created(VkInstance instance, PFN_vkGetInstanceProcAddr next, const DeviceProfile& profile);
void allocation_faults_instance_destroyed(VkInstance instance);
void allocation_faults_device_created(VkPhysicalDevice physicalDevice, VkDevice device, PFN_vkGetDeviceProcAddr next);
void allocation_faults_device_destroyed(VkDevice device);

// The layer's own entry point of that name among the physical-device memory
// queries, or among vkAllocateMemory and vkFreeMemory; null for another name.
PFN_vkVoidFunction allocation_fault_instance_function(const char* name);
PFN_vkVoidFunction allocation_fault_device_function(const char* name);

}  // namespace vorn::limits_layer
