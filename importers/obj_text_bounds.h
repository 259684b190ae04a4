#pragma once
// What an OBJ file's text makes tinyobjloader hold, worked out from the text
// before it is parsed. tinyobjloader keeps a record of every face until the
// file ends: many short face lines over a few vertices, or long ones the
// engine writes out as triangles first, would otherwise take tens of times
// the file's size.

#include <cstdint>
#include <string>

namespace vorn {

// The most corners a face (or a line or point element) may have.
inline constexpr uint64_t kMaxObjFaceCorners = 32768;
// The most corners tinyobjloader's face record holds (a byte counts them).
// The engine cuts every face into triangles itself: faces of this many
// corners or fewer when it converts the parsed file (obj_face_cut.h),
// larger ones in the text before the library reads it (obj_large_faces.h).
inline constexpr uint64_t kObjLibraryFaceCorners = 255;

// Why tinyobjloader must not parse the text, "" when it may: a face of more
// than kMaxObjFaceCorners corners, or triangles whose records and mesh would
// take more than eight times the file's size, those of faces the engine cuts
// first counted as the triangle faces it writes for them. Lines and elements
// are found as tinyobjloader finds them ("\n", "\r\n" or a lone "\r" ends a
// line, a NUL the text it reads of one).
std::string refuse_obj_text(const uint8_t* text, uint64_t size);

}  // namespace vorn
