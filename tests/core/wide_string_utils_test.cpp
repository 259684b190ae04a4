/*
 * Checks the wide-string helpers for suffix testing, bounded copy and bounded append. Buffers are
 * pre-filled with '#' so that any write past the stated limit shows up.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "core/wide_string_utils.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

TEST(WideStringUtils, EndsWith) {
    EXPECT_TRUE(ends_with_wide(L"C:/assets/mesh.usd", L".usd"));
    EXPECT_TRUE(ends_with_wide(L"mesh", L""));
    EXPECT_TRUE(ends_with_wide(L"", L""));
    EXPECT_FALSE(ends_with_wide(L"sd", L".usd"));
    EXPECT_FALSE(ends_with_wide(L"mesh.usda", L".usd"));
    EXPECT_TRUE(ends_with_wide(L"\u00E9t\u00E9", L"t\u00E9"));
}

// Count includes the terminator: "abcdef" with count 3 gives "ab" plus null. Writing stops after
// the terminator, and count 0 writes nothing.
TEST(WideStringUtils, CopyTruncated) {
    struct Case {
        const wchar_t* source;
        uint32_t count;
        std::wstring expected;  // the first count characters afterwards
    } cases[] = {
        {L"abc", 8, std::wstring(L"abc\0####", 8)},  // stops after the terminator
        {L"abc", 4, std::wstring(L"abc\0", 4)},
        {L"abcdef", 3, std::wstring(L"ab\0", 3)},
        {L"abc", 1, std::wstring(L"\0", 1)},
        {L"", 2, std::wstring(L"\0#", 2)},
    };
    for (const Case& c : cases) {
        wchar_t buffer[8];
        std::wmemset(buffer, L'#', 8);
        copy_wide_truncated(buffer, c.source, c.count);
        EXPECT_EQ(std::wstring(buffer, c.count), c.expected) << c.count;
        for (size_t i = c.count; i < 8; ++i) EXPECT_EQ(buffer[i], L'#');
    }
    wchar_t untouched[1] = {L'#'};
    copy_wide_truncated(untouched, L"abc", 0);
    EXPECT_EQ(untouched[0], L'#');
}

// With a limit of 6, "abcd" takes only "e" from "efgh", for five characters plus terminator,
// without any assertion. Limits 5 and 4 are already too small for the existing "abcde", so each
// logs and leaves the buffer unchanged.
TEST(WideStringUtils, AppendTruncated) {
    test::CaptureLogger capture;
    wchar_t buffer[8] = L"ab";
    append_wide_truncated(buffer, L"cd", 8);
    EXPECT_STREQ(buffer, L"abcd");
    append_wide_truncated(buffer, L"efgh", 6);
    EXPECT_STREQ(buffer, L"abcde");
    EXPECT_EQ(capture.assertion_count(), 0u);

    append_wide_truncated(buffer, L"x", 5);
    append_wide_truncated(buffer, L"x", 4);
    EXPECT_EQ(capture.count("Target string is too long."), 2u);
    EXPECT_STREQ(buffer, L"abcde");
}

}  // namespace
}  // namespace vorn
