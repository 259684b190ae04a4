// tinyobjloader, compiled once with the engine (and under its sanitizers).
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <cstring>
#include <string>

#include "importers/obj_syntax.h"

namespace vorn {

namespace {

// Later releases of the library take a context for the warnings a corner
// gives (a zero index); the corners read here keep none.
template <class Index>
bool parse_triple(const char** token, int positions, int normals, int texcoords, Index* index) {
    if constexpr (requires { tinyobj::parseTriple(token, positions, normals, texcoords, index); }) {
        return tinyobj::parseTriple(token, positions, normals, texcoords, index);
    } else {
        std::string warnings;
        return tinyobj::parseTriple(token, positions, normals, texcoords, index, {&warnings, 0});
    }
}

}  // namespace

// The library's face loop, line for line.
bool read_obj_face_corners(const char* corners, int positions, int texcoords, int normals, std::vector<ObjCorner>& out) {
    out.clear();
    const char* token = corners + std::strspn(corners, " \t");
    while (!IS_NEW_LINE(token[0])) {
        tinyobj::vertex_index_t index;
        if (!parse_triple(&token, positions, normals, texcoords, &index)) return false;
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
