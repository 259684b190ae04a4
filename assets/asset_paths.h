#pragma once
// Path helpers of the asset pipeline: extensions, file time stamps and
// "internal:" URIs.

#include <cstdint>

#include "core/string.h"

namespace vorn {

// Where the extension of the path's last component starts (its last "."),
// with its length in *length; null when there is none. A name whose only dot
// is its first character has none, and neither have "." and "..".
const char* find_file_extension(const char* path, uint32_t* length);

// The extension with its dot, lower-cased, written into out (on out's
// allocator); empty when the path (null included) has none.
void get_file_extension(const char* path, String& out);

// The directory holding the path's last component, as a standard path
// decomposition gives it: "a/b/m.obj" gives "a/b", "a//m.obj" "a", "/m.obj"
// "/" and a bare "m.obj" "" (null gives "" too).
void get_parent_directory(const char* path, String& out);

// The file's last-write time in nanoseconds since the epoch; 0 when the file
// is missing or its time cannot be read. Never 0 for a file that exists.
uint64_t get_file_timestamp(const char* path);

inline constexpr const char kInternalUriPrefix[] = "internal:";
inline constexpr uint32_t kInternalUriPrefixLength = 9;

// True when the text starts with "internal:" (case-sensitive); false for null.
// Such a URI names a file under the asset root path.
bool is_internal_uri(const char* text);

}  // namespace vorn
