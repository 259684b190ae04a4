/*
 * Tests the C-string helpers. These find the last occurrence of a pattern, check and convert ASCII
 * letter case, and test character and character-set membership. They also check prefixes and
 * suffixes, and make bounded copies and appends into fixed-size buffers that drop a whole UTF-8
 * character rather than split it. In the cases given, a null text acts as an empty one. The buffer
 * tests fill spare bytes with '#' to catch writes past the given size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/string_utils.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

TEST(StringUtils, FindLastSubstring) {
    struct Case {
        const char* text;
        const char* pattern;
        uint32_t expected;
    } cases[] = {
        {"abcabc", "bc", 4},       {"abc", "", 3},       {"ab", "abc", 0xFFFFFFFFu}, {"aaaa", "aa", 2},
        {"abc", "abc", 0},         {"abc", "x", 0xFFFFFFFFu}, {nullptr, "", 0},      {nullptr, "a", 0xFFFFFFFFu},
        {"path/to/file.tar.gz", ".", 16}, {"", "", 0},
    };
    // The last match wins, overlapping ones included: "aaaa" with "aa" gives 2, not 0. An empty
    // pattern matches at the end, giving the text's length (3 for "abc"). The last "." in the path
    // is at index 16.
    for (const Case& c : cases)
        EXPECT_EQ(find_last_substring(c.text, c.pattern), c.expected) << (c.text ? c.text : "(null)") << " / " << c.pattern;
    // kSubstringNotFound is the all-ones 32-bit value that the failing cases expect.
    EXPECT_EQ(kSubstringNotFound, 0xFFFFFFFFu);
}

TEST(StringUtils, CaseHelpers) {
    // The empty text counts as lower case, and digits, underscores and bytes above 0x7F do not
    // break it, while one upper-case letter does.
    EXPECT_TRUE(is_lower_case(""));
    EXPECT_TRUE(is_lower_case("abc_1\xC3\xA9"));
    EXPECT_FALSE(is_lower_case("abC"));

    char text[] = "MiXeD 12 \xC3\x89";
    // Only letters change. The digits, the space and both bytes of the UTF-8 character stay as
    // they are in both directions.
    to_lower_in_place(text);
    EXPECT_STREQ(text, "mixed 12 \xC3\x89");
    to_upper_in_place(text);
    EXPECT_STREQ(text, "MIXED 12 \xC3\x89");
    char empty[] = "";
    to_lower_in_place(empty);
    EXPECT_STREQ(empty, "");
}

TEST(StringUtils, MembershipHelpers) {
    struct ContainsCase {
        const char* text;
        char character;
        bool expected;
    } containsCases[] = {{"abc", 'b', true}, {"abc", 'd', false}, {"abc", '\0', true}, {"", '\0', true},
                         {"", 'a', false},   {nullptr, 'a', false}, {nullptr, '\0', true}};
    // The terminating NUL counts as part of the text, so '\0' is found in "" and in a null text.
    for (const ContainsCase& c : containsCases)
        EXPECT_EQ(contains_char(c.text, c.character), c.expected) << (c.text ? c.text : "(null)") << " " << int(c.character);

    struct ConsistsCase {
        const char* text;
        const char* set;
        bool expected;
    } consistsCases[] = {{"0110", "01", true}, {"012", "01", false}, {"", "01", true},   {nullptr, nullptr, true},
                         {"", "", true},       {"0", "", false},     {"0", nullptr, false}, {"ffff", "0123456789abcdef", true}};
    // An empty or null text consists of any set, a null set included; a non-empty text fails
    // against an empty or null set.
    for (const ConsistsCase& c : consistsCases)
        EXPECT_EQ(consists_of(c.text, c.set), c.expected) << (c.text ? c.text : "(null)") << " / " << (c.set ? c.set : "(null)");
}

TEST(StringUtils, PrefixAndSuffix) {
    EXPECT_TRUE(starts_with("internal:shaders", "internal:"));
    // An empty prefix matches, while a prefix longer than the text does not.
    EXPECT_TRUE(starts_with("abc", ""));
    EXPECT_FALSE(starts_with("ab", "abc"));
    EXPECT_FALSE(starts_with("xabc", "abc"));

    EXPECT_TRUE(ends_with("mesh.glb", ".glb"));
    EXPECT_TRUE(ends_with("mesh.glb", ""));
    // A null text acts as empty: it ends with "" but not with "a".
    EXPECT_TRUE(ends_with(nullptr, ""));
    EXPECT_FALSE(ends_with(nullptr, "a"));
    EXPECT_FALSE(ends_with("lb", ".glb"));
    EXPECT_FALSE(ends_with("mesh.gltf", ".glb"));
}

// Builds the string from an exact byte count so that embedded NULs are compared too.
std::string bytes_of(const char* buffer, size_t size) { return std::string(buffer, size); }

TEST(StringUtils, CopyTruncatedNeverSplitsUtf8) {
    struct Case {
        const char* source;
        uint32_t size;
        std::string expected;  // the whole buffer afterwards
    } cases[] = {
        {"a\xC3\xA9", 3, std::string("a\0\0", 3)},
        {"a\xC3\xA9", 4, std::string("a\xC3\xA9\0", 4)},
        {"a\xC3\xA9", 6, std::string("a\xC3\xA9\0\0\0", 6)},
        {"abcdef", 4, std::string("abc\0", 4)},
        {"\xE2\x82\xAC" "x", 3, std::string("\0\0\0", 3)},  // a three-byte character cut short goes whole
        {"\xE2\x82\xAC" "x", 4, std::string("\xE2\x82\xAC\0", 4)},
        {"\xC3\xA9", 1, std::string("\0", 1)},
        {"", 2, std::string("\0\0", 2)},
    };
    for (const Case& c : cases) {
        char buffer[8];
        // Filling with '#' lets the loop below detect any byte written at or past size.
        std::memset(buffer, '#', sizeof buffer);
        // Bytes after the copy are zeroed up to size, so "a" plus a two-byte character in 6 bytes
        // leaves three NULs. A character that does not fit before the NUL is dropped whole: with
        // size 3, only 1 byte is left after "a", too few for the two-byte character.
        copy_truncated(buffer, c.source, c.size);
        EXPECT_EQ(bytes_of(buffer, c.size), c.expected) << c.source << " size " << c.size;
        for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "wrote past the buffer";
    }
    char untouched[2] = {'#', '#'};
    // A size of 0 leaves the buffer untouched, without even a NUL.
    copy_truncated(untouched, "abc", 0);
    EXPECT_EQ(untouched[0], '#');
}

TEST(StringUtils, AppendTruncated) {
    test::CaptureLogger capture;
    struct Case {
        const char* start;
        const char* source;
        uint32_t size;
        std::string expected;  // the whole buffer afterwards
    } cases[] = {
        {"ab", "cd", 8, std::string("abcd\0\0\0\0", 8)},
        {"ab", "cdefgh", 5, std::string("abcd\0", 5)},
        {"ab", "c\xC3\xA9", 5, std::string("abc\0\0", 5)},
        {"abcd", "xyz", 5, std::string("abcd\0", 5)},               // full: only the NUL is written
        {"\xC3\xA9", "\xC3\xA9", 3, std::string("\xC3\xA9\0", 3)},  // never steps back into the old text
        {"", "\xC3\xA9", 2, std::string("\0\0", 2)},
    };
    for (const Case& c : cases) {
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        // The start text is copied with its NUL so that append_truncated sees a terminated string
        // to extend.
        std::memcpy(buffer, c.start, std::strlen(c.start) + 1);
        // Appending stops at the first character that does not fit before the terminator and
        // zero-fills the rest. For example, "ab" in 5 bytes leaves 2 bytes: 'c' fits, and the
        // two-byte character after it does not.
        append_truncated(buffer, c.source, c.size);
        EXPECT_EQ(bytes_of(buffer, c.size), c.expected) << c.start << " + " << c.source << " size " << c.size;
        for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "wrote past the buffer";
    }
    // None of these in-range cases may assert.
    EXPECT_EQ(capture.assertion_count(), 0u);

    char full[6] = "abcde";
    // A text that fills the buffer with no room for its NUL, or that is longer than the given
    // size, asserts "Target string is too long." and leaves the buffer as it was.
    append_truncated(full, "x", 5);
    append_truncated(full, "x", 3);
    EXPECT_EQ(capture.count("Target string is too long."), 2u);
    EXPECT_EQ(capture.assertion_count(), 2u);
    EXPECT_STREQ(full, "abcde");
}

}  // namespace
}  // namespace vorn
