#include <gtest/gtest.h>

#include <thread>

#include "core/held_errors.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

// What a check logs of its own: errors held, the rest passed on.
void log_a_check() {
    VORN_LOG_ERROR("Pool", "the image %s cannot be allocated: the device already holds %u memory allocations.", "Temp RT", 70u);
    VORN_LOG_WARNING("Pool", "a warning");
    VORN_ASSERT_FAIL("Vulkan API: Failed to allocate image memory!");
}

TEST(HeldErrors, AChecksErrorsAreHeldAndDroppedOrLoggedAsTheyCameAndTheRestPassesOn) {
    struct Case {
        bool replay;
        size_t errors;  // the lines the logger sees of the check's two errors
    };
    for (const Case c : {Case{false, 0}, Case{true, 2}}) {
        test::CaptureLogger capture;
        HeldErrors held;
        log_a_check();
        EXPECT_EQ(held.count(), 2u);
        // The first, as a clause: without its full stop.
        EXPECT_STREQ(held.first(), "the image Temp RT cannot be allocated: the device already holds 70 memory allocations");
        EXPECT_EQ(capture.count("a warning"), 1u) << capture.dump();
        EXPECT_EQ(capture.error_count(), 0u) << capture.dump();
        held.release(c.replay);
        EXPECT_EQ(capture.error_count(), c.errors) << c.replay << capture.dump();
        if (c.replay) {
            ASSERT_EQ(capture.lines.size(), 3u);
            EXPECT_EQ(capture.lines[1].tag, "Pool");
            EXPECT_EQ(capture.lines[1].message, "the image Temp RT cannot be allocated: the device already holds 70 memory allocations.");
            EXPECT_EQ(capture.lines[2].tag, kAssertTag);
            EXPECT_EQ(capture.lines[2].message, "Vulkan API: Failed to allocate image memory!");
        }
        // Released, errors reach the logger again.
        VORN_LOG_ERROR("Pool", "after");
        EXPECT_EQ(capture.count("after"), 1u) << capture.dump();
    }
}

TEST(HeldErrors, OtherThreadsLogAsBeforeAndTheThreadsLoggerComesBack) {
    test::CaptureLogger capture;
    {
        HeldErrors held;
        std::thread other([] { VORN_LOG_ERROR("Other", "from another thread"); });
        other.join();
        EXPECT_EQ(capture.count("from another thread"), 1u) << capture.dump();
        EXPECT_EQ(log_globals::get_thread_logger(), &held);
        {
            // Nested: the inner one's lines are its own, and the outer one is
            // the thread's logger again after it.
            HeldErrors inner;
            VORN_LOG_ERROR("Inner", "inner error.");
            inner.release(false);
            EXPECT_EQ(inner.count(), 1u);
            EXPECT_STREQ(inner.first(), "inner error");
        }
        EXPECT_EQ(log_globals::get_thread_logger(), &held);
        VORN_LOG_ERROR("Outer", "outer error");
        EXPECT_EQ(held.count(), 1u);
        EXPECT_STREQ(held.first(), "outer error");
        // Left without a release: it logs what it held as it goes.
    }
    EXPECT_EQ(log_globals::get_thread_logger(), nullptr);
    EXPECT_EQ(capture.count("outer error"), 1u) << capture.dump();
    EXPECT_EQ(capture.count("inner error."), 0u) << capture.dump();
}

}  // namespace
}  // namespace vorn
