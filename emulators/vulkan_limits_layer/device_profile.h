#pragma once
// What the limits layer takes away from the device below it: a set of named
// profiles, read from VORN_DEVICE_PROFILE (names joined by commas), that a
// test composes to present the device of a smaller driver.
//   minimum-limits               every limit at the least a conformant device may report
//   no-16bit-storage             no 16-bit storage of any kind
//   no-float16                   no 16-bit floats in shaders
//   no-extended-dynamic-state3   no VK_EXT_extended_dynamic_state3
//   no-extension=NAME            no device extension NAME
//   device-lost-at-submit=N      a device's N-th queue submission (each device counts its
//                                own, from 1) reports VK_ERROR_DEVICE_LOST, and the device
//                                is lost from then on (submission_faults.h)
//   count-submissions            each device reports its submissions as they come, and
//                                their count when it is destroyed
//   no-timestamps                no timestamps on any queue family
//   fail-allocation=K            the K-th vkAllocateMemory of the process fails
//   device-local-heap=SIZE       device-local heaps of at most SIZE bytes (K, M, G suffixes)
//   max-allocations=N            at most N live memory allocations a device
//   trace-allocations            a line on standard error for each vkAllocateMemory
//   fail-call=NAME:K[:RESULT]    the K-th call of entry point NAME fails once
//   trace-calls                  a line on standard error for each call of a fallible command
// (the allocation profiles are described in allocation_faults.h, the call
// profiles in call_faults.h)

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::limits_layer {

inline constexpr const char* kProfileVariable = "VORN_DEVICE_PROFILE";

// What the allocation profiles make of vkAllocateMemory; 0 leaves each as
// the driver has it.
struct AllocationProfile {
    uint64_t failAllocation = 0;
    uint64_t deviceLocalHeap = 0;
    uint32_t maxAllocations = 0;
    bool trace = false;

    bool any() const { return failAllocation != 0 || deviceLocalHeap != 0 || maxAllocations != 0 || trace; }
};

// One fail-call profile: the call of the entry point that fails, and how.
struct CallFault {
    std::string entryPoint;
    uint64_t call = 0;
    int32_t result = 0;  // a VkResult error
};

struct CallProfile {
    std::vector<CallFault> faults;
    bool trace = false;

    bool any() const { return !faults.empty() || trace; }
};

struct DeviceProfile {
    bool minimumLimits = false;
    bool no16BitStorage = false;
    bool noFloat16 = false;
    std::vector<std::string> hiddenExtensions;
    uint64_t deviceLostAtSubmit = 0;  // 0: no device is lost
    bool countSubmissions = false;
    bool noTimestamps = false;
    AllocationProfile allocation;
    CallProfile calls;

    bool hides_extension(const char* name) const;
};

// A count from 1, in decimal digits alone; false for anything else.
bool parse_count(const std::string& text, uint64_t* value);

// False, with the offending name in error, for a name no profile has. An
// empty or missing text is the empty profile: the device as the driver has it.
bool parse_device_profile(const char* text, DeviceProfile* profile, std::string* error);

}  // namespace vorn::limits_layer
