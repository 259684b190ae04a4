// tinyobjloader, compiled once with the engine (and under its sanitizers).
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <cstring>

#include "importers/obj_syntax.h"

namespace vorn {

// The library's face loop, line for line.
bool read_obj_face_corners(const char* corners, int positions, int texcoords, int normals, std::vector<ObjCorner>& out) {
    out.clear();
    const char* token = corners + std::strspn(corners, " \t");
    while (!IS_NEW_LINE(token[0])) {
        tinyobj::vertex_index_t index;
        if (!tinyobj::parseTriple(&token, positions, normals, texcoords, &index)) return false;
        out.push_back({index.v_idx, index.vt_idx, index.vn_idx});
        token += std::strspn(token, " \t\r");
    }
    return true;
}

void read_obj_position(const char* numbers, float out[3]) {
    const char* token = numbers;
    for (int axis = 0; axis < 3; ++axis) out[axis] = float(tinyobj::parseReal(&token));
}

}  // namespace vorn
