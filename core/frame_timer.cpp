/*
 * Times frames from a ClockSource: the constructor takes the first reading, lap() reports and
 * restarts the interval, and elapsed() only reports it.
 */
#include "core/frame_timer.h"

namespace vorn {

FrameTimer::FrameTimer(ClockSource clock) : mPreviousTime(clock.now_nanoseconds()), mClock(clock) {}

float FrameTimer::lap() {
    const int64_t now = mClock.now_nanoseconds();
    // Truncates to whole microseconds first, so a lap of 1,234,567 ns returns 0.001234.
    const int64_t microseconds = (now - mPreviousTime) / 1000;
    mPreviousTime = now;
    return float(float(microseconds) / 1e6);
}

float FrameTimer::elapsed() const { return float(float(mClock.now_nanoseconds() - mPreviousTime) / 1e9); }

}  // namespace vorn
