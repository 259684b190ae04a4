#pragma once
// Lines of OBJ text and the corners of their elements, found as
// tinyobjloader finds them, for the engine's own passes over the text
// before the library parses it.

#include <cstdint>
#include <cstring>

namespace vorn {

inline bool is_obj_blank(uint8_t c) { return c == ' ' || c == '\t'; }

// One line: "\n", "\r\n" or a lone "\r" ends it; its text is what comes before.
struct ObjLine {
    const uint8_t* begin;
    const uint8_t* end;   // the end of its text
    const uint8_t* next;  // the start of the next line
};

inline ObjLine obj_line_at(const uint8_t* at, const uint8_t* end) {
    // The next "\n", then a "\r" before it: a file's lines are found at the
    // speed of memchr rather than a byte at a time.
    const void* newline = std::memchr(at, '\n', size_t(end - at));
    const uint8_t* stop = newline != nullptr ? static_cast<const uint8_t*>(newline) : end;
    const void* ret = std::memchr(at, '\r', size_t(stop - at));
    ObjLine line{at, ret != nullptr ? static_cast<const uint8_t*>(ret) : stop, nullptr};
    line.next = line.end;
    if (line.next < end && *line.next == '\r' && line.next + 1 < end && line.next[1] == '\n') ++line.next;
    if (line.next < end) ++line.next;
    return line;
}

// The corners of an element's arguments, from at to end: every run of
// non-blanks before any NUL (a NUL ends the text the library reads of a line).
inline uint64_t obj_corner_runs(const uint8_t* at, const uint8_t* end) {
    uint64_t runs = 0;
    bool inRun = false;
    for (; at < end && *at != 0; ++at) {
        if (!is_obj_blank(*at) && !inRun) ++runs;
        inRun = !is_obj_blank(*at);
    }
    return runs;
}

}  // namespace vorn
