#pragma once
// Pieces of an OBJ line as tinyobjloader itself reads them, for the engine's
// own passes over the text before it parses (obj_large_faces.h): they are
// compiled with its implementation, so that a corner or a coordinate can
// never read otherwise there than in the library.

#include <vector>

namespace vorn {

// A face corner's indices as the library resolves them: 0-based, relative
// ones taken against the counts so far; -1 for an absent texture coordinate
// or normal (and for a relative index that resolves to -1).
struct ObjCorner {
    int position = -1;
    int texcoord = -1;
    int normal = -1;
};

// The corners of a face line, corners pointing just past "f" and its blank,
// NUL-terminated; counts are the positions, texture coordinates and normals
// read before the line. False where the library fails the whole file (a
// zero index, a corner that is no number).
bool read_obj_face_corners(const char* corners, int positions, int texcoords, int normals, std::vector<ObjCorner>& out);

// The first three coordinates of a "v" line, numbers pointing just past "v"
// and its blank, NUL-terminated.
void read_obj_position(const char* numbers, float out[3]);

}  // namespace vorn
