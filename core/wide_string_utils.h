#pragma once
// Helpers on NUL-terminated strings of the platform's wide characters
// (32-bit on every platform the engine runs on).

#include <cstdint>

namespace vorn {

static_assert(sizeof(wchar_t) == 4, "wide strings are 32-bit characters");

// True when suffix is empty or text ends with it; false when it is longer.
bool ends_with_wide(const wchar_t* text, const wchar_t* suffix);
// Copies characters up to and including the terminator, at most count of
// them; when no terminator fits, the character at count - 1 becomes one.
// Count 0 does nothing.
void copy_wide_truncated(wchar_t* destination, const wchar_t* source, uint32_t count);
// Appends source behind destination in a buffer of count characters, as
// copy_wide_truncated does with the room left. Asserts "Target string is too
// long." and changes nothing when the destination already holds count or more.
void append_wide_truncated(wchar_t* destination, const wchar_t* source, uint32_t count);

}  // namespace vorn
