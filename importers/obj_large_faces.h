#pragma once
// OBJ faces of more corners than tinyobjloader's face record can count,
// cut into triangles by the engine before the library reads the text: a
// face of more than kObjLibraryFaceCorners corners is cut by the engine's
// cutter (obj_face_cut.h: the sweep USD faces use, n log n whatever the
// outline) and written in its place as one triangle face line per triangle.
// Smaller faces reach the mesh whole and are cut by the same cutter there.

#include <cstdint>
#include <string>

namespace vorn {

// The text with every face of more than kObjLibraryFaceCorners corners
// replaced by its triangles, each a face line of three corners whose
// indices read as the library reads the face's own (canonically written:
// 1-based, or relative where the face's index resolves below 0), in the
// face's winding; every other line stays as it was. out is left empty when
// the text has no such face. A face the library fails the file on (a zero
// index) is kept as written, for the library to fail on. False when memory
// was refused.
bool cut_large_obj_faces(const uint8_t* text, uint64_t size, std::string& out);

}  // namespace vorn
