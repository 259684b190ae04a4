#pragma once
// Timing for the benchmarks: wall-clock and process CPU milliseconds and the
// median of rounds.

#include <algorithm>
#include <chrono>
#include <vector>

#include <time.h>

namespace vorn::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread, the driver's included), in
// milliseconds: on a shared machine it moves less with the load than the wall
// clock does.
inline double process_cpu_milliseconds() {
    timespec t = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace vorn::bench
