#pragma once
// Timing for the benchmarks: wall-clock milliseconds and the median of rounds.

#include <algorithm>
#include <chrono>
#include <vector>

namespace vorn::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace vorn::bench
