/*
 * Suffix matching and bounded copying for null-terminated wide strings. count is the destination's
 * capacity in wchar_t, terminator included. The append form measures the existing text and passes
 * the remaining room on to the copy.
 */
#include "core/wide_string_utils.h"

#include <cwchar>

#include "core/log.h"

namespace vorn {

bool ends_with_wide(const wchar_t* text, const wchar_t* suffix) {
    size_t textLength = std::wcslen(text);
    size_t suffixLength = std::wcslen(suffix);
    return suffixLength <= textLength && std::wmemcmp(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

void copy_wide_truncated(wchar_t* destination, const wchar_t* source, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        destination[i] = source[i];
        if (source[i] == L'\0') return;
    }
    // This is reached only when no terminator appears among the first count characters. The last
    // slot is overwritten, so count 4 and "abcdef" give "abc".
    if (count > 0) destination[count - 1] = L'\0';
}

void append_wide_truncated(wchar_t* destination, const wchar_t* source, uint32_t count) {
    size_t length = std::wcslen(destination);
    // When the existing text already fills count, there is no room left for even a terminator.
    if (length >= count) {
        VORN_ASSERT_FAIL("Target string is too long.");
        return;
    }
    copy_wide_truncated(destination + length, source, uint32_t(count - length));
}

}  // namespace vorn
