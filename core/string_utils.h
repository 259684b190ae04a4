#pragma once
// Helpers on NUL-terminated byte strings. Single bytes are classified and
// converted with the C library's character functions; the copy and append
// helpers never leave half a UTF-8 character behind when they truncate.

#include <cstdint>

namespace vorn {

inline constexpr uint32_t kSubstringNotFound = 0xFFFFFFFFu;

// Index of the last occurrence of pattern in text (null text = empty);
// kSubstringNotFound when there is none or the pattern is longer. An empty
// pattern gives strlen(text).
uint32_t find_last_substring(const char* text, const char* pattern);

// True when no byte is upper case by isupper (so true for the empty text).
bool is_lower_case(const char* text);
void to_lower_in_place(char* text);
void to_upper_in_place(char* text);

// True when character occurs in text (null text = empty); character 0 is
// always found.
bool contains_char(const char* text, char character);
// True when every byte of text occurs in set (null = empty for both); true
// for an empty text, false for a non-empty text and an empty set.
bool consists_of(const char* text, const char* set);
// An empty prefix gives true.
bool starts_with(const char* text, const char* prefix);
// Null text = empty; false when the suffix is longer.
bool ends_with(const char* text, const char* suffix);

// Copies at most size bytes as strncpy does, then terminates at size - 1
// without splitting a UTF-8 character. Size 0 does nothing.
void copy_truncated(char* destination, const char* source, uint32_t size);
// Appends source behind destination in a buffer of size bytes, terminating as
// copy_truncated does but never before the old end of the text. Asserts
// "Target string is too long." and changes nothing when strlen(destination)
// is already size or more.
void append_truncated(char* destination, const char* source, uint32_t size);

}  // namespace vorn
