/*
 * Reads the system wall clock as nanoseconds since the Unix epoch.
 */
#include "core/clock.h"

#include <chrono>

namespace vorn {

int64_t system_clock_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace vorn
