#pragma once
// The text of MTL libraries as the engine and the model reader see it: which
// lines start a material (as tinyobjloader's MTL reader takes them), how
// many materials a library makes (counted by the engine before it is
// parsed), and the marks that keep a material without Pr or Pm at -1 there.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

// The materials the MTL reader makes of the text: one for every "newmtl"
// line, and the one it always flushes at the end of a file without any.
uint64_t count_mtl_materials(const std::string& text);

// The bytes a marked copy adds a material (and once in front).
size_t mtl_missing_pbr_mark_bytes();

// The MTL text with a mark in front of every material's own lines that
// sets Pr and Pm to -1: the reader reads a missing Pr or Pm as 0, which
// would make every classic MTL mirror-smooth; a mark is overridden by the
// material's own line.
std::string with_missing_pbr_marked(const std::string& text);

}  // namespace vorn
