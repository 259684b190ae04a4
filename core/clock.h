#pragma once
// The wall clock as a replaceable source, so that time-based services can be
// driven by a scripted clock. Production code always uses the system clock.

#include <cstdint>

namespace vorn {

// Nanoseconds since the Unix epoch from the system (wall) clock.
int64_t system_clock_nanoseconds();

struct ClockSource {
    // Returns nanoseconds since the Unix epoch; context is passed back untouched.
    int64_t (*read)(void* context) = &system_clock_read;
    void* context = nullptr;

    int64_t now_nanoseconds() const { return read(context); }

    static int64_t system_clock_read(void*) { return system_clock_nanoseconds(); }
};

}  // namespace vorn
