#include "importers/obj_text_bounds.h"

#include "importers/obj_lines.h"

namespace vorn {

namespace {

// What tinyobjloader and the mesh made of it hold, at their peak, for a
// face (its record) and for each triangle it becomes (its corners in the
// parsed shape and the mesh's indices): measured, 166 bytes for a triangle
// and 270 for a quad; and for a corner of a line or point element, which the
// mesh leaves out.
constexpr uint64_t kBytesPerFace = 64;
constexpr uint64_t kBytesPerTriangle = 112;
constexpr uint64_t kBytesPerElementCorner = 48;
// A face the engine cuts becomes one face record and one line of text a
// triangle (three corners of up to three indices each), and while it is cut
// the file's positions are held once more.
constexpr uint64_t kBytesPerCutLine = 64;
constexpr uint64_t kBytesPerPosition = 24;
// How many times the file's size that may come to, and a floor for small files.
constexpr uint64_t kMaxHeldRatio = 8;
constexpr uint64_t kHeldAllowance = uint64_t(64) << 20;

}  // namespace

std::string refuse_obj_text(const uint8_t* text, uint64_t size) {
    uint64_t faces = 0, triangles = 0, elementCorners = 0, line = 1, positions = 0, cutTriangles = 0;
    const uint8_t* end = text + size;
    for (const uint8_t* p = text; p < end; ++line) {
        const ObjLine span = obj_line_at(p, end);
        const uint8_t* lineEnd = span.end;
        const uint8_t* at = p;
        while (at < lineEnd && is_obj_blank(*at)) ++at;
        if (lineEnd - at >= 2 && (*at == 'f' || *at == 'l' || *at == 'p') && is_obj_blank(at[1])) {
            // Every run of non-blanks is read as one corner at most.
            const uint64_t corners = obj_corner_runs(at + 2, lineEnd);
            if (corners > kMaxObjFaceCorners) {
                return "Face of " + std::to_string(corners) + " corners on line " + std::to_string(line) + ": at most " +
                       std::to_string(kMaxObjFaceCorners) + " corners a face are read.";
            }
            if (*at == 'f') {
                ++faces;
                triangles += corners > 2 ? corners - 2 : 0;
                if (corners > kObjLibraryFaceCorners) cutTriangles += corners - 2;
            } else {
                elementCorners += corners;
            }
        }
        if (lineEnd - at >= 2 && *at == 'v' && is_obj_blank(at[1])) ++positions;
        p = span.next;
    }
    uint64_t held = faces * kBytesPerFace + triangles * kBytesPerTriangle + elementCorners * kBytesPerElementCorner;
    if (cutTriangles > 0) held += cutTriangles * (kBytesPerFace + kBytesPerCutLine) + positions * kBytesPerPosition;
    if (held > kMaxHeldRatio * size + kHeldAllowance) {
        return std::to_string(triangles) + " triangles in " + std::to_string(size) + " bytes would take more than " +
               std::to_string(kMaxHeldRatio) + " times the file's size to read.";
    }
    return "";
}

}  // namespace vorn
