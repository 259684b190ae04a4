#pragma once
// Tests on the device a profile of the limits layer describes
// (emulators/vulkan_limits_layer). Their suite is registered with a profile at
// launch, so that the environment stacks the limits layer below the
// validation layer; each test then names its own profile, which the layer
// reads when the next instance is made.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vorn::test {

// Sets the profile for the instances made in its life, and gives the
// launch's profile back.
class ScopedDeviceProfile {
public:
    explicit ScopedDeviceProfile(const char* profile) {
        if (const char* launch = std::getenv("VORN_DEVICE_PROFILE")) mLaunch = launch;
        setenv("VORN_DEVICE_PROFILE", profile, 1);
    }
    ~ScopedDeviceProfile() { setenv("VORN_DEVICE_PROFILE", mLaunch.c_str(), 1); }
    ScopedDeviceProfile(const ScopedDeviceProfile&) = delete;
    ScopedDeviceProfile& operator=(const ScopedDeviceProfile&) = delete;

private:
    std::string mLaunch;
};

// Without the layer in the stack a profile would change nothing.
inline void expect_limits_layer_stacked() {
    const char* layers = std::getenv("VK_INSTANCE_LAYERS");
    ASSERT_TRUE(layers != nullptr && std::strstr(layers, VORN_LIMITS_LAYER_NAME) != nullptr)
        << "the limits layer is not among VK_INSTANCE_LAYERS (" << (layers != nullptr ? layers : "unset") << ")";
}

}  // namespace vorn::test
