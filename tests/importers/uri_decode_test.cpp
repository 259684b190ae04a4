/*
 * Checks decode_uri_path: each %XX escape in a valid reference becomes its byte, in either case,
 * exactly once, while '+' and every other character stays as written; a malformed escape or %00
 * makes it return false with the output string left as it was.
 */
#include "importers/uri_decode.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(UriDecode, EscapesBecomeTheirBytesAndEverythingElseStaysAsWritten) {
    struct Case {
        const char* reference;
        const char* fileName;
    };
    const Case cases[] = {
        {"", ""},
        {"tex.png", "tex.png"},
        {"tex%20one.png", "tex one.png"},
        {"100%25.png", "100%.png"},
        {"%25%32%30", "%20"},  // decoded once, not until nothing is left
        {"%4a%4A", "JJ"},
        {"a+b.png", "a+b.png"},  // a form encoding's space, not a URI's
        {"%e2%82%ac.png", "\xe2\x82\xac.png"},
        {"%2e%2e%2fup.png", "../up.png"},
    };
    for (const Case& c : cases) {
        // Prefilled so that an output which is appended to, or never written, fails the
        // comparison.
        std::string out = "unchanged";
        EXPECT_TRUE(decode_uri_path(c.reference, out)) << c.reference;
        EXPECT_EQ(out, c.fileName) << c.reference;
    }
}

TEST(UriDecode, MalformedEscapesAndNulAreRefusedWithTheOutputUntouched) {
    // Each has a % not followed by two hex digits, or escapes the NUL byte.
    for (const char* reference : {"%zz.png", "tex%", "tex%2", "%g0.png", "%0g.png", "a%%20", "%00.png", "a%2"}) {
        std::string out = "unchanged";
        EXPECT_FALSE(decode_uri_path(reference, out)) << reference;
        EXPECT_EQ(out, "unchanged") << reference;
    }
}

}  // namespace
}  // namespace vorn
