#pragma once
// What the limits layer takes away from the device below it: a set of named
// profiles, read from VORN_DEVICE_PROFILE (names joined by commas), that a
// test composes to present the device of a smaller driver.
//   minimum-limits               every limit at the least a conformant device may report
//   no-16bit-storage             no 16-bit storage of any kind
//   no-float16                   no 16-bit floats in shaders
//   no-extended-dynamic-state3   no VK_EXT_extended_dynamic_state3
//   no-extension=NAME            no device extension NAME
//   device-lost-at-submit=N      the N-th queue submission of the process (counted from 1
//                                over every device) reports VK_ERROR_DEVICE_LOST, and its
//                                device is lost from then on (submission_faults.h)
//   count-submissions            each device reports its submissions as they come, and
//                                their count when it is destroyed
//   no-timestamps                no timestamps on any queue family

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::limits_layer {

inline constexpr const char* kProfileVariable = "VORN_DEVICE_PROFILE";

struct DeviceProfile {
    bool minimumLimits = false;
    bool no16BitStorage = false;
    bool noFloat16 = false;
    std::vector<std::string> hiddenExtensions;
    uint64_t deviceLostAtSubmit = 0;  // 0: no device is lost
    bool countSubmissions = false;
    bool noTimestamps = false;

    bool hides_extension(const char* name) const;
};

// False, with the offending name in error, for a name no profile has. An
// empty or missing text is the empty profile: the device as the driver has it.
bool parse_device_profile(const char* text, DeviceProfile* profile, std::string* error);

}  // namespace vorn::limits_layer
