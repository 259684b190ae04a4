#pragma once
// What a test asks of the fake OpenImageDenoise library: the library itself
// is found by the engine through the dynamic linker's search path, which the
// test suite points at the fake's directory, so the test reaches the same
// copy by soname and looks these functions up in it.
//
// The fake logs every call of the library's API as one line, for example
//   oidnNewDevice(3)
//   oidnNewSharedBufferFromFD(0x40000001, 98304)
//   oidnSetFilterImage(color, 259, 64, 64, 0, 0, 0)
// and a line starting "error: " for a call the real library would refuse.

#include <cstddef>

extern "C" {
// Forget the log, the requested failures and the gain; the live objects stay.
void fake_oidn_reset();
size_t fake_oidn_call_count();
const char* fake_oidn_call(size_t index);
// The next oidnNewDevice, or the next oidnNewSharedBufferFromFD, returns
// null (the import leaving its descriptor to the caller).
void fake_oidn_fail_next_device();
void fake_oidn_fail_next_import();
// The "RT" filter's output is its colour times this gain (1: a bit copy).
void fake_oidn_set_gain(float gain);
// Devices, filters and buffers not released yet.
size_t fake_oidn_live_objects();
}

namespace vorn::test {

// The control functions of the fake as the dynamic linker finds it; all
// null when the library found is not the fake (or none is found).
struct FakeOidn {
    decltype(&fake_oidn_reset) reset = nullptr;
    decltype(&fake_oidn_call_count) call_count = nullptr;
    decltype(&fake_oidn_call) call = nullptr;
    decltype(&fake_oidn_fail_next_device) fail_next_device = nullptr;
    decltype(&fake_oidn_fail_next_import) fail_next_import = nullptr;
    decltype(&fake_oidn_live_objects) live_objects = nullptr;
    decltype(&fake_oidn_set_gain) set_gain = nullptr;

    static FakeOidn find();
    bool found() const { return reset != nullptr; }
};

}  // namespace vorn::test
