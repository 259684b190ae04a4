/*
 * Checks capture_callstack and print_callstack. Capture goes through the non-inlined capture_here,
 * so the returned frames start inside this file and must all be non-null. The requested maximum is
 * cut to its low 16 bits. Printing emits one "Callstack" line per frame at the given level and
 * stops at the first null frame. Each line takes one of three shapes, depending on whether dladdr
 * finds a symbol, only a file, or nothing. format builds the expected text for each shape.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "core/callstack.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

// Not exported, so the loader knows the file but no symbol for it.
__attribute__((noinline)) int32_t capture_here(void** frames, uint32_t count) { return capture_callstack(frames, count); }

// Builds an expected line with snprintf, passing only as many trailing arguments as the chosen
// shape uses. b set means symbol, offset and file; only a set means file alone; neither means
// index and address only.
std::string format(const char* fmt, size_t i, const void* address, const char* a = nullptr, long offset = 0, const char* b = nullptr) {
    char line[1024];
    if (b != nullptr)
        std::snprintf(line, sizeof line, fmt, i, address, a, offset, b);
    else if (a != nullptr)
        std::snprintf(line, sizeof line, fmt, i, address, a);
    else
        std::snprintf(line, sizeof line, fmt, i, address);
    return line;
}

TEST(Callstack, CapturesTheCallerAndHonoursTheMaximum) {
    void* frames[32] = {};
    // The helper, this test body and its caller give at least three frames, and every reported
    // slot must be filled.
    const int32_t n = capture_here(frames, 32);
    ASSERT_GE(n, 3);
    ASSERT_LE(n, 32);
    for (int32_t i = 0; i < n; ++i) EXPECT_NE(frames[i], nullptr) << i;

    void* two[4] = {};
    // Asking for two frames fills exactly two slots, so two[2] keeps its zero.
    EXPECT_EQ(capture_here(two, 2), 2);
    EXPECT_EQ(two[2], nullptr);
    // The maximum is a 16-bit count.
    EXPECT_EQ(capture_here(two, 0x10000), 0);
    // 0x10002 keeps only its low 16 bits, 0x0002, so two frames come back, while 0x10000 became 0
    // above.
    EXPECT_EQ(capture_here(two, 0x10002), 2);
}

TEST(Callstack, PrintsEachFrameInItsFormat) {
    // A frame inside an exported library function, one inside this file's
    // unexported code, one no loaded object holds; the null frame ends the list.
    void* exported = reinterpret_cast<char*>(reinterpret_cast<void*>(&::dladdr)) + 3;
    void* unexported = reinterpret_cast<void*>(&capture_here);
    void* nowhere = reinterpret_cast<void*>(uintptr_t(0x10));
    // The null at index 3 ends printing, so the fifth entry is never reached although the count is
    // 5, and three lines are expected.
    void* frames[] = {exported, unexported, nowhere, nullptr, exported};

    Dl_info exportedInfo, unexportedInfo;
    ASSERT_NE(::dladdr(exported, &exportedInfo), 0);
    ASSERT_NE(exportedInfo.dli_sname, nullptr);
    ASSERT_NE(::dladdr(unexported, &unexportedInfo), 0);
    ASSERT_EQ(unexportedInfo.dli_sname, nullptr);
    // exported sits three bytes past the symbol's start, so the test expects an offset of 3 below.
    const long offset = long(static_cast<char*>(exported) - static_cast<char*>(exportedInfo.dli_saddr));

    test::CaptureLogger logger;
    print_callstack(frames, 5, uint32_t(ELogLevel::Warning));
    ASSERT_EQ(logger.lines.size(), 3u) << logger.dump();
    for (const test::LogLine& line : logger.lines) {
        EXPECT_EQ(line.tag, "Callstack");
        EXPECT_EQ(line.level, uint32_t(ELogLevel::Warning));
    }
    EXPECT_EQ(offset, 3);
    EXPECT_EQ(logger.lines[0].message, format("[%zu] %p : %s + offset %ld  (%s)\n", 0, exported, exportedInfo.dli_sname, offset, exportedInfo.dli_fname));
    EXPECT_EQ(logger.lines[1].message, format("[%zu] %p : <unknown>  (%s)\n", 1, unexported, unexportedInfo.dli_fname));
    // Address 0x10 lies in no loaded object, so neither symbol nor file name follows "<unknown>".
    EXPECT_EQ(logger.lines[2].message, "[2] 0x10 : <unknown>\n");
}

TEST(Callstack, CountIsSixteenBits) {
    void* frames[] = {reinterpret_cast<void*>(uintptr_t(0x10)), reinterpret_cast<void*>(uintptr_t(0x20))};
    test::CaptureLogger logger;
    // 0x10001 cuts to 1, so only frame 0 prints; below, 0x10000 cuts to 0 and nothing prints.
    print_callstack(frames, 0x10001, uint32_t(ELogLevel::Error));
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.lines[0].message, "[0] 0x10 : <unknown>\n");
    logger.clear();
    print_callstack(frames, 0x10000, uint32_t(ELogLevel::Error));
    EXPECT_TRUE(logger.lines.empty());
}

}  // namespace
}  // namespace vorn
