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

// rapidxml's character classes: white space, and what may stand in an
// element's and an attribute's name. A quote is a name character to both.
bool is_node_name(char c) {
    return c != '\0' && !is_space(c) && c != '/' && c != '>' && c != '?';
}
bool is_attribute_name(char c) { return is_node_name(c) && c != '!' && c != '<' && c != '='; }

const char* skip_spaces(const char* at, const char* end) {
    while (at < end && is_space(*at)) ++at;
    return at;
}

enum class ETag { Opens, Closed, Malformed };

// Reads a start tag whose name begins at `at` the way rapidxml does: the
// name, then attributes of a name, '=' and a quoted value, then '>' (the
// element opens) or "/>" (it is closed at once). Anything else is an error
// rapidxml stops at, so nothing after it nests. Returns the position past it.
const char* scan_start_tag(const char* at, const char* end, ETag* tag) {
    *tag = ETag::Malformed;
    const char* name = at;
    while (at < end && is_node_name(*at)) ++at;
    if (at == name) return end;
    at = skip_spaces(at, end);
    while (at < end && is_attribute_name(*at)) {
        while (at < end && is_attribute_name(*at)) ++at;
        at = skip_spaces(at, end);
        if (at == end || *at != '=') return end;
        at = skip_spaces(at + 1, end);
        if (at == end || (*at != '"' && *at != '\'')) return end;
        const void* close = std::memchr(at + 1, *at, size_t(end - at - 1));
        if (close == nullptr) return end;
        at = skip_spaces(static_cast<const char*>(close) + 1, end);
    }
    if (at < end && *at == '>') {
        *tag = ETag::Opens;
        return at + 1;
    }
    if (end - at >= 2 && at[0] == '/' && at[1] == '>') {
        *tag = ETag::Closed;
        return at + 2;
    }
    return end;
}

// Past an end tag whose name begins at `at`: the name, white space and '>';
// null when rapidxml would stop there.
const char* scan_end_tag(const char* at, const char* end) {
    while (at < end && is_node_name(*at)) ++at;
    at = skip_spaces(at, end);
    return at < end && *at == '>' ? at + 1 : nullptr;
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
            at = scan_end_tag(at + 1, end);
            if (at == nullptr) return deepest;
            if (depth > 0) --depth;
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
            ETag tag;
            at = scan_start_tag(at, end, &tag);
            if (tag == ETag::Malformed) return deepest;
            if (tag == ETag::Opens) {
                ++depth;
                if (depth > deepest) deepest = depth;
                if (deepest > limit) return deepest;
            }
        }
    }
    return deepest;
}

}  // namespace vorn
