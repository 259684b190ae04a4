#include "importers/xml_nesting.h"

#include <cstring>

namespace vorn {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_with(const char* at, const char* end, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return size_t(end - at) >= n && std::memcmp(at, prefix, n) == 0;
}

// The position just past the first `terminator` at or after `at`; end when
// there is none.
const char* skip_past(const char* at, const char* end, const char* terminator) {
    const size_t n = std::strlen(terminator);
    for (; size_t(end - at) >= n; ++at) {
        if (std::memcmp(at, terminator, n) == 0) return at + n;
    }
    return end;
}

// A DOCTYPE ends at the first '>' outside its bracketed internal subset.
const char* skip_doctype(const char* at, const char* end) {
    int32_t brackets = 0;
    for (; at < end; ++at) {
        if (*at == '[') ++brackets;
        else if (*at == ']' && brackets > 0) --brackets;
        else if (*at == '>' && brackets == 0) return at + 1;
    }
    return end;
}

// Past the '>' of a start tag whose name begins at `at`; *selfClosing tells
// "<a/>" from "<a>". Quoted attribute values are stepped over whole.
const char* skip_start_tag(const char* at, const char* end, bool* selfClosing) {
    char quote = 0;
    char previous = 0;
    for (; at < end; ++at) {
        const char c = *at;
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            *selfClosing = previous == '/';
            return at + 1;
        }
        previous = c;
    }
    *selfClosing = false;
    return end;
}

}  // namespace

uint32_t xml_nesting_depth(const char* text, uint32_t length, uint32_t limit) {
    if (text == nullptr) return 0;
    const void* nul = std::memchr(text, '\0', length);
    const char* end = nul != nullptr ? static_cast<const char*>(nul) : text + length;
    uint32_t depth = 0;
    uint32_t deepest = 0;
    const char* at = text;
    while (at < end) {
        if (*at != '<') {
            ++at;
            continue;
        }
        ++at;
        if (at < end && *at == '/') {
            if (depth > 0) --depth;
            at = skip_past(at, end, ">");
        } else if (at < end && *at == '?') {
            at = skip_past(at, end, "?>");
        } else if (starts_with(at, end, "!--")) {
            at = skip_past(at + 3, end, "-->");
        } else if (starts_with(at, end, "![CDATA[")) {
            at = skip_past(at, end, "]]>");
        } else if (starts_with(at, end, "!DOCTYPE") && end - at > 8 && is_space(at[8])) {
            at = skip_doctype(at, end);
        } else if (at < end && *at == '!') {
            at = skip_past(at, end, ">");
        } else {
            bool selfClosing = false;
            at = skip_start_tag(at, end, &selfClosing);
            if (!selfClosing) {
                ++depth;
                if (depth > deepest) deepest = depth;
                if (deepest > limit) return deepest;
            }
        }
    }
    return deepest;
}

}  // namespace vorn
