/*
 * String helpers that work one byte at a time with the C library, casting to unsigned char so
 * bytes 0x80-0xFF are valid arguments. The two truncating copies share terminate_utf8, which walks
 * back from the buffer's last byte so the terminator never lands inside a UTF-8 sequence.
 */
#include "core/string_utils.h"

#include <cctype>
#include <cstring>

#include "core/log.h"

namespace vorn {

namespace {
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// Terminates the buffer at last. A character cut by the truncation goes
// entirely, lead byte included: continuation bytes are cleared back towards
// start (the first byte written), then the byte reached becomes the NUL.
void terminate_utf8(char* start, char* last) {
    // The last byte always becomes the terminator. Example: size 3 and source "a€" (61 E2 82 AC)
    // copy 61 E2 82; 82 is cleared, E2 ends the walk and becomes the NUL, leaving "a".
    char* at = last;
    // Stopping at start keeps the walk inside the bytes this call wrote, so append_truncated never
    // erases the older text.
    while (is_utf8_continuation(*at) && at > start) {
        *at = '\0';
        --at;
    }
    *at = '\0';
}
}  // namespace

uint32_t find_last_substring(const char* text, const char* pattern) {
    if (text == nullptr) text = "";
    size_t textLength = std::strlen(text);
    size_t patternLength = std::strlen(pattern);
    if (patternLength > textLength) return kSubstringNotFound;
    // Tries starts from textLength - patternLength down to 0, so "abcab" with "ab" returns 3
    // first. The post-decrement reaches 0 without wrapping.
    for (size_t start = textLength - patternLength + 1; start-- > 0;)
        if (std::memcmp(text + start, pattern, patternLength) == 0) return uint32_t(start);
    return kSubstringNotFound;
}

bool is_lower_case(const char* text) {
    for (; *text != '\0'; ++text)
        if (std::isupper(static_cast<unsigned char>(*text))) return false;
    return true;
}

void to_lower_in_place(char* text) {
    for (; *text != '\0'; ++text) *text = char(std::tolower(static_cast<unsigned char>(*text)));
}

void to_upper_in_place(char* text) {
    for (; *text != '\0'; ++text) *text = char(std::toupper(static_cast<unsigned char>(*text)));
}

bool contains_char(const char* text, char character) {
    if (character == '\0') return true;
    return text != nullptr && std::strchr(text, character) != nullptr;
}

bool consists_of(const char* text, const char* set) {
    if (text == nullptr || text[0] == '\0') return true;
    if (set == nullptr || set[0] == '\0') return false;
    for (; *text != '\0'; ++text)
        if (std::strchr(set, *text) == nullptr) return false;
    return true;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool ends_with(const char* text, const char* suffix) {
    if (text == nullptr) text = "";
    size_t textLength = std::strlen(text);
    size_t suffixLength = std::strlen(suffix);
    return suffixLength <= textLength && std::memcmp(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

void copy_truncated(char* destination, const char* source, uint32_t size) {
    if (size == 0) return;
    // When source fills size bytes, strncpy writes no NUL; terminate_utf8 then supplies it.
    std::strncpy(destination, source, size);
    terminate_utf8(destination, destination + size - 1);
}

void append_truncated(char* destination, const char* source, uint32_t size) {
    size_t length = std::strlen(destination);
    if (length >= size) {
        VORN_ASSERT_FAIL("Target string is too long.");
        return;
    }
    std::strncpy(destination + length, source, size - length);
    terminate_utf8(destination + length, destination + size - 1);
}

}  // namespace vorn
