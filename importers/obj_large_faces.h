#pragma once
// OBJ faces of many corners, cut into triangles by the engine before
// tinyobjloader reads the text. The library clips ears in time quadratic in
// a face's corners, cubic for some outlines, rescanning the polygon after
// every ear: one face of 32,768 corners took seconds, a file of forty of them
// minutes. A face of more than kObjLibraryFaceCorners corners is cut here
// instead, by the sweep USD faces use (n log n whatever the outline), and
// written in its place as one triangle face line per triangle; the library
// cuts the smaller faces as it always has.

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
