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
// it, on the overflow allocator (the process allocator when null). Only when
// memory is refused does it write nothing, leaving out empty with a log line;
// it never stops short. Path fields must still hold StringIds.
void write_scene(const SceneAsset& scene, PodArray<char>& out, bool pretty, Allocator* overflow = nullptr);

}  // namespace vorn
