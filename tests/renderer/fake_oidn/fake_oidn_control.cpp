/*
 * Opens the OpenImageDenoise library by soname and looks up each of the fake's seven control
 * functions in it. If any of the other six is missing, reset is set to null as well, so found() is
 * true only when all seven were found.
 */
#include "tests/renderer/fake_oidn/fake_oidn_control.h"

#include <dlfcn.h>

namespace vorn::test {

namespace {

template <class F>
void find_symbol(void* library, const char* name, F& slot) {
    // dlsym gives null for a symbol the library lacks, so a real library leaves the slot null.
    slot = reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

FakeOidn FakeOidn::find() {
    FakeOidn fake;
    // Kept open: the engine opens the same copy.
    void* library = dlopen("libOpenImageDenoise.so.2", RTLD_NOW | RTLD_LOCAL);
    // Without the library every slot keeps its null default.
    if (library == nullptr) return fake;
    find_symbol(library, "fake_oidn_reset", fake.reset);
    find_symbol(library, "fake_oidn_call_count", fake.call_count);
    find_symbol(library, "fake_oidn_call", fake.call);
    find_symbol(library, "fake_oidn_fail_next_device", fake.fail_next_device);
    find_symbol(library, "fake_oidn_fail_next_import", fake.fail_next_import);
    find_symbol(library, "fake_oidn_live_objects", fake.live_objects);
    find_symbol(library, "fake_oidn_set_gain", fake.set_gain);
    if (fake.call_count == nullptr || fake.call == nullptr || fake.fail_next_device == nullptr || fake.fail_next_import == nullptr ||
        fake.live_objects == nullptr || fake.set_gain == nullptr)
        fake.reset = nullptr;
    return fake;
}

}  // namespace vorn::test
