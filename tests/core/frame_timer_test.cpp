#include <gtest/gtest.h>

#include "core/frame_timer.h"
#include "tests/support/test_clock.h"

namespace vorn {
namespace {

constexpr int64_t kStart = 1'700'000'000'000'000'000;

TEST(FrameTimer, LapsAtMicrosecondResolution) {
    test::TestClock clock(kStart);
    FrameTimer timer(clock.source());
    EXPECT_EQ(timer.mPreviousTime, kStart);

    clock.set(kStart + 1'500'000);
    EXPECT_FLOAT_EQ(timer.lap(), 0.0015f);
    // Nanoseconds below a whole microsecond are dropped from the lap...
    clock.set(kStart + 1'500'000 + 2'000'999);
    EXPECT_FLOAT_EQ(timer.lap(), 0.002f);
    // ...and the lap restarts at the clock reading, not at the rounded time.
    clock.set(kStart + 1'500'000 + 2'000'999 + 1'000);
    EXPECT_FLOAT_EQ(timer.lap(), 0.000001f);
}

TEST(FrameTimer, ElapsedDoesNotStartANewLap) {
    test::TestClock clock(kStart);
    FrameTimer timer(clock.source());
    clock.set(kStart + 700'500);
    EXPECT_FLOAT_EQ(timer.elapsed(), 0.0007005f);
    clock.set(kStart + 1'500'000);
    EXPECT_FLOAT_EQ(timer.elapsed(), 0.0015f);
    EXPECT_FLOAT_EQ(timer.lap(), 0.0015f);
    EXPECT_FLOAT_EQ(timer.elapsed(), 0.0f);
}

TEST(FrameTimer, SystemClockByDefault) {
    FrameTimer timer;
    const int64_t now = system_clock_nanoseconds();
    EXPECT_LE(timer.mPreviousTime, now);
    EXPECT_GT(timer.mPreviousTime, now - int64_t(60) * 1'000'000'000);
    EXPECT_GE(timer.lap(), 0.0f);
}

}  // namespace
}  // namespace vorn
