#pragma once
// Writing a SceneAsset as a scene file, in the fixed key order the reader
// accepts. Fields the file cannot express (an instance's `enabled`, an area
// light's shape) are not written, and enumeration values without a file
// string are written as "unknown" or left out.

#include "core/allocator.h"
#include "core/vector.h"

namespace vorn {

class SceneAsset;

// Replaces out with the scene's JSON text and one NUL (size = length + 1):
// compact, or with four-space indentation and one member or element per line.
// The document is built on the calling thread's linear allocator and, past
// it, on the overflow allocator (the process allocator when null). It never
// stops short: it writes nothing, leaving out empty with a log line and
// json_write_failure saying why, when memory is refused, a number is not
// finite, or a text field holds an id the string cache does not know (a text
// set before the cache was last shut down), which would be written as "".
// Path fields must still hold StringIds.
void write_scene(const SceneAsset& scene, PodArray<char>& out, bool pretty, Allocator* overflow = nullptr);

// Leaves out empty for a record whose text field `where` (as "instance 3
// "name"") the string cache does not know, with an ERROR line, and makes
// json_write_failure say so.
void refuse_lost_text(PodArray<char>& out, const char* where);

}  // namespace vorn
