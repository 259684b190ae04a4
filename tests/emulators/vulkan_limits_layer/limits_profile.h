#pragma once
// What the limits layer's tests start from: the layer stacked above the
// validation layer, which so sees what the layer passes down, and the profile
// the layer reads when the next instance is made.

#include <cstdlib>
#include <vector>

namespace vorn::test {

inline const std::vector<const char*> kLimitsAboveValidation = {VORN_LIMITS_LAYER_NAME};

class Profile {
public:
    explicit Profile(const char* names) { setenv("VORN_DEVICE_PROFILE", names, 1); }
    ~Profile() { unsetenv("VORN_DEVICE_PROFILE"); }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
};

}  // namespace vorn::test
