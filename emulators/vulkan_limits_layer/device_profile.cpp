/*
 * Turns the comma-separated profile text from the environment into a DeviceProfile. Each entry is
 * trimmed and matched in a fixed order: the plain flags and extension names first, then the
 * allocation profiles, then the call profiles, whose parsers add to their part of the profile only
 * when they accept the name. A name that none of them accepts ends parsing, with that name
 * reported as the error.
 */
#include "emulators/vulkan_limits_layer/device_profile.h"

#include "emulators/vulkan_limits_layer/allocation_faults.h"
#include "emulators/vulkan_limits_layer/call_faults.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace vorn::limits_layer {

// The match is exact and case-sensitive std::string equality, and a name listed twice still hides
// just once.
bool DeviceProfile::hides_extension(const char* name) const {
    return std::find(hiddenExtensions.begin(), hiddenExtensions.end(), name) != hiddenExtensions.end();
}

bool parse_count(const std::string& text, uint64_t* value) {
    // Only digits get this far, so strtoull never sees a sign, a space or a hex prefix; it would
    // otherwise take a leading minus and wrap the value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // errno is cleared first because strtoull sets ERANGE only on overflow: "99999999999999999999"
    // is above 2^64-1 and is rejected.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    // Zero is refused because counts start at 1.
    if (errno != 0 || parsed == 0) return false;
    *value = parsed;
    return true;
}

bool parse_device_profile(const char* text, DeviceProfile* profile, std::string* error) {
    *profile = DeviceProfile();
    if (text == nullptr) return true;
    std::stringstream names(text);
    std::string name;
    constexpr const char* kExtensionPrefix = "no-extension=";
    const std::string lostPrefix = "device-lost-at-submit=";
    while (std::getline(names, name, ',')) {
        // This trims spaces and tabs at both ends. An all-blank entry is erased entirely and
        // skipped, so "a,,b" and a trailing comma are accepted.
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (name.empty()) continue;
        if (name == "minimum-limits") {
            profile->minimumLimits = true;
        } else if (name == "no-16bit-storage") {
            profile->no16BitStorage = true;
        } else if (name == "no-float16") {
            profile->noFloat16 = true;
        } else if (name == "no-extended-dynamic-state3") {
            profile->hiddenExtensions.push_back("VK_EXT_extended_dynamic_state3");
        } else if (name.rfind(kExtensionPrefix, 0) == 0 && name.size() > std::string(kExtensionPrefix).size()) {
            profile->hiddenExtensions.push_back(name.substr(std::string(kExtensionPrefix).size()));
        } else if (name.rfind(lostPrefix, 0) == 0) {
            // A bad or zero count is an error at once, and is not offered to the other parsers.
            if (!parse_count(name.substr(lostPrefix.size()), &profile->deviceLostAtSubmit)) {
                *error = name;
                return false;
            }
        } else if (name == "count-submissions") {
            profile->countSubmissions = true;
        } else if (name == "no-timestamps") {
            profile->noTimestamps = true;
        } else if (parse_allocation_profile(name, &profile->allocation)) {
        } else if (parse_call_profile(name, &profile->calls)) {
        } else {
            *error = name;
            return false;
        }
    }
    return true;
}

}  // namespace vorn::limits_layer
