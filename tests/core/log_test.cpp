/*
 * Tests the console logger's line format and level mask, the naming of levels, replacing the
 * global logger, and the Singleton helper's create, replace and destroy paths. Console output is
 * checked by pointing the standard output descriptor at a temporary file for the length of a
 * callback and reading the file back. CaptureLogger installs itself as the global logger while it
 * lives, so messages from asserts and singleton misuse can be counted. Mask changes are restored
 * within the test that makes them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/singleton.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

// Runs fn with standard output redirected to a file and returns what it printed.
template <class Fn>
std::string capture_stdout(Fn fn) {
    // Flush before redirecting so earlier buffered output does not land in the file.
    std::fflush(stdout);
    char path[] = "/tmp/vorn-log-XXXXXX";
    int fd = mkstemp(path);
    // Keep a duplicate of the real stdout so it can be restored afterwards.
    int saved = dup(fileno(stdout));
    dup2(fd, fileno(stdout));
    fn();
    // Flush again before restoring, or fn's buffered output would go to the real stdout.
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string out;
    // The descriptor sits at the end after writing; seek back to read from the start.
    lseek(fd, 0, SEEK_SET);
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    close(fd);
    unlink(path);
    return out;
}

TEST(ConsoleLogger, PrintsLevelAndTagAndHonoursTheMask) {
    ConsoleLogger logger;
    // 12 is Warning (4) plus Error (8), the level values listed in LevelNames.
    EXPECT_EQ(logger.mLevelMask, 12);
    std::string out = capture_stdout([&] {
        logger.log(uint32_t(ELogLevel::Warning), "Vulkan API", "value %d", 7);
        logger.log(uint32_t(ELogLevel::Info), "Vulkan API", "dropped");
        // 12 passes the mask but is no single level, so it prints as UNKNOWN.
        logger.log(12, "T", "twelve");
        // 0x108 passes as its low byte, 8, and is named ERROR by that byte.
        logger.log(0x108, "T", "low byte");
    });
    EXPECT_EQ(out, "[WARNING][Vulkan API] value 7\n[UNKNOWN][T] twelve\n[ERROR][T] low byte\n");

    // 15 also lets Verbose (1) and Info (2) through.
    logger.mLevelMask = 15;
    out = capture_stdout([&] { logger.log(uint32_t(ELogLevel::Info), "X", "now"); });
    EXPECT_EQ(out, "[INFO][X] now\n");
}

TEST(ConsoleLogger, AssertionLineShowsThreeBracketedFields) {
    std::string out = capture_stdout([] { VORN_ASSERT(1 + 1 == 3); });
    EXPECT_EQ(out, "[ERROR][VORN][ASSERT_FAILURE] Assertion failed: 1 + 1 == 3\n");
}

TEST(LogGlobals, LevelNames) {
    struct Case {
        uint32_t level;
        const char* name;
    } cases[] = {{1, "VERBOSE"}, {2, "INFO"}, {4, "WARNING"}, {8, "ERROR"}, {0, "UNKNOWN"}, {3, "UNKNOWN"}, {0x104, "WARNING"}};
    for (const Case& c : cases) EXPECT_STREQ(log_level_name(c.level), c.name) << c.level;
}

TEST(LogGlobals, MaskChangesAndOverride) {
    Logger* original = log_globals::get_logger();
    uint8_t mask = log_globals::get_level_mask();
    // Changed and then restored so later tests see the original mask.
    log_globals::set_level_mask(15);
    EXPECT_EQ(log_globals::get_level_mask(), 15);
    log_globals::set_level_mask(mask);

    {
        test::CaptureLogger capture;
        EXPECT_EQ(log_globals::get_logger(), &capture);
        // A null override is refused with an assertion under kAssertTag, and the capturing logger
        // stays installed.
        log_globals::override_logger(nullptr);
        EXPECT_EQ(log_globals::get_logger(), &capture);
        EXPECT_EQ(capture.count("log_globals::override_logger cannot take a null logger."), 1u);
        EXPECT_EQ(capture.lines[0].tag, kAssertTag);
    }
    // The capturing logger's destructor put the previous logger back.
    EXPECT_EQ(log_globals::get_logger(), original);
}

// A minimal singleton: startup counts how many times it was called, and shutdown bumps a static
// counter that is shared by every instance and every test.
struct Service : Singleton<Service, true>, AllocatorAware {
    Service(Allocator* allocator, int value) : AllocatorAware(allocator), mValue(value) {}
    bool startup() {
        ++mStarted;
        return true;
    }
    void shutdown() { ++sShutdowns; }
    int mValue;
    int mStarted = 0;
    static inline int sShutdowns = 0;
};

TEST(Singleton, CreateTwiceAndDestroyAbsent) {
    test::CaptureLogger capture;
    test::CountingAllocator allocator;
    Service* first = Service::create_instance(&allocator, 1);
    EXPECT_EQ(first->mStarted, 1);
    EXPECT_EQ(capture.assertion_count(), 0u);

    // Creating again logs an assertion but still replaces the instance with the new one.
    Service* second = Service::create_instance(&allocator, 2);
    EXPECT_EQ(capture.count("Singleton already initialized."), 1u);
    EXPECT_EQ(Service::get_instance(), second);
    EXPECT_EQ(Service::get_instance()->mValue, 2);

    Service::destroy_instance();
    EXPECT_EQ(Service::sShutdowns, 1);
    EXPECT_EQ(capture.count("Singleton not initialized."), 0u);
    // Asking for an absent instance is itself logged, as the count rising from 0 to 1 shows.
    EXPECT_EQ(Service::get_instance(), nullptr);
    EXPECT_EQ(capture.count("Singleton not initialized."), 1u);
    // Destroying when nothing exists only logs; shutdown is not called again.
    Service::destroy_instance();
    EXPECT_EQ(capture.count("Singleton not initialized."), 2u);
    EXPECT_EQ(Service::sShutdowns, 1);
    // The replaced instance is deliberately leaked by the singleton; reclaim it here.
    first->~Service();
    allocator.deallocate(first);
    // Reaching zero here shows destroy_instance already gave the second instance's memory back.
    EXPECT_EQ(allocator.live_count(), 0u);
}

TEST(Singleton, RefusedMemoryCreatesNothing) {
    test::CaptureLogger capture;
    test::CountingAllocator allocator;
    // Makes the allocator refuse its next allocation.
    allocator.failNext = 1;
    EXPECT_EQ(Service::create_instance(&allocator, 3), nullptr);
    EXPECT_EQ(capture.error_count(), 1u) << capture.dump();
    EXPECT_FALSE(Service::has_instance());
    EXPECT_EQ(allocator.live_count(), 0u);
}

}  // namespace
}  // namespace vorn
