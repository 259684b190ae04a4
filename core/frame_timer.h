#pragma once
// Wall-clock time between frames.

#include <cstdint>

#include "core/clock.h"

namespace vorn {

class FrameTimer {
public:
    explicit FrameTimer(ClockSource clock = ClockSource());
    ~FrameTimer() = default;

    // Seconds since construction or the previous lap, at microsecond
    // resolution; starts a new lap.
    float lap();
    // Seconds since construction or the previous lap; the lap goes on.
    float elapsed() const;

    int64_t mPreviousTime;  // nanoseconds of the clock
    ClockSource mClock;
};

}  // namespace vorn
