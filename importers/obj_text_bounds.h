#pragma once
// What an OBJ file's text makes tinyobjloader hold, worked out from the text
// before it is parsed. tinyobjloader keeps a record of every face until the
// file ends, triangulates a polygon by clipping ears in time quadratic in its
// corners, and copies a face's corners while it does: one long face line, or
// many short ones over a few vertices, would otherwise take tens of times the
// file's size, for minutes.

#include <cstdint>
#include <string>

namespace vorn {

// The most corners a face (or a line or point element) may have.
inline constexpr uint64_t kMaxObjFaceCorners = 32768;
// The most corners of a face tinyobjloader cuts into triangles itself; the
// engine cuts larger ones before it reads the text (obj_large_faces.h).
inline constexpr uint64_t kObjLibraryFaceCorners = 64;

// Why tinyobjloader must not parse the text, "" when it may: a face of more
// than kMaxObjFaceCorners corners, or triangles whose records and mesh would
// take more than eight times the file's size, those of faces the engine cuts
// first counted as the triangle faces it writes for them. Lines and elements
// are found as tinyobjloader finds them ("\n", "\r\n" or a lone "\r" ends a
// line, a NUL the text it reads of one).
std::string refuse_obj_text(const uint8_t* text, uint64_t size);

}  // namespace vorn
