#include "importers/obj_large_faces.h"

#include <vector>

#include "core/memory_globals.h"
#include "importers/obj_face_cut.h"
#include "importers/obj_lines.h"
#include "importers/obj_syntax.h"
#include "importers/obj_text_bounds.h"

namespace vorn {

namespace {

enum class ELineKind { Other, Position, Texcoord, Normal, Face };

// What the library takes the line for, and where its arguments start: after
// the leading blanks and the keyword with its blank. A NUL ends the text the
// library reads.
ELineKind kind_of(const ObjLine& line, const uint8_t** arguments) {
    const uint8_t* at = line.begin;
    while (at < line.end && is_obj_blank(*at)) ++at;
    auto char_at = [&](uint64_t i) -> uint8_t { return at + i < line.end ? at[i] : 0; };
    ELineKind kind = ELineKind::Other;
    uint64_t keyword = 0;
    if (char_at(0) == 'v' && is_obj_blank(char_at(1))) {
        kind = ELineKind::Position, keyword = 2;
    } else if (char_at(0) == 'v' && char_at(1) == 't' && is_obj_blank(char_at(2))) {
        kind = ELineKind::Texcoord, keyword = 3;
    } else if (char_at(0) == 'v' && char_at(1) == 'n' && is_obj_blank(char_at(2))) {
        kind = ELineKind::Normal, keyword = 3;
    } else if (char_at(0) == 'f' && is_obj_blank(char_at(1))) {
        kind = ELineKind::Face, keyword = 2;
    }
    *arguments = at + keyword;
    return kind;
}

// An index the library resolves to `resolved` against `count` entries read
// so far: 1-based when it lies at or above 0, else relative.
void append_index(std::string& out, int resolved, int count) {
    const int64_t written = resolved >= 0 ? int64_t(resolved) + 1 : int64_t(resolved) - count;
    out += std::to_string(written);
}

void append_corner(std::string& out, const ObjCorner& corner, int positions, int texcoords, int normals) {
    out += ' ';
    append_index(out, corner.position, positions);
    if (corner.texcoord < 0 && corner.normal < 0) return;
    out += '/';
    if (corner.texcoord >= 0) append_index(out, corner.texcoord, texcoords);
    if (corner.normal < 0) return;
    out += '/';
    append_index(out, corner.normal, normals);
}

}  // namespace

bool cut_large_obj_faces(const uint8_t* text, uint64_t size, std::string& out) {
    out.clear();
    const uint8_t* end = text + size;
    bool any = false;
    // A face of more corners than the library counts has at least that many
    // runs of non-blanks, each with a blank after it, after its keyword and
    // blank: a shorter line has none, and only the long ones are looked into.
    constexpr uint64_t kShortestLargeFace = 2 * (kObjLibraryFaceCorners + 1) + 1;
    for (const uint8_t* at = text; at < end && !any;) {
        const ObjLine line = obj_line_at(at, end);
        const uint8_t* arguments = nullptr;
        any = uint64_t(line.end - line.begin) >= kShortestLargeFace && kind_of(line, &arguments) == ELineKind::Face &&
              obj_corner_runs(arguments, line.end) > kObjLibraryFaceCorners;
        at = line.next;
    }
    if (!any) return true;

    try {
        // Every position of the file, read as the library reads it: a face
        // may name one its file gives only later.
        std::vector<PolygonPoint3d> positions;
        std::string lineText;
        for (const uint8_t* at = text; at < end;) {
            const ObjLine line = obj_line_at(at, end);
            const uint8_t* arguments = nullptr;
            if (kind_of(line, &arguments) == ELineKind::Position) {
                lineText.assign(reinterpret_cast<const char*>(arguments), size_t(line.end - arguments));
                float xyz[3];
                read_obj_position(lineText.c_str(), xyz);
                positions.push_back({xyz[0], xyz[1], xyz[2]});
            }
            at = line.next;
        }

        out.reserve(size + size / 2);
        std::vector<ObjCorner> corners;
        std::vector<PolygonPoint3d> points;
        Vector<uint32_t> triangles(memory_globals::get_system_allocator());
        int counts[3] = {0, 0, 0};  // positions, texture coordinates and normals so far
        for (const uint8_t* at = text; at < end;) {
            const ObjLine line = obj_line_at(at, end);
            at = line.next;
            const uint8_t* arguments = nullptr;
            const ELineKind kind = kind_of(line, &arguments);
            if (kind == ELineKind::Position || kind == ELineKind::Texcoord || kind == ELineKind::Normal)
                ++counts[kind == ELineKind::Position ? 0 : kind == ELineKind::Texcoord ? 1 : 2];
            bool cut = false;
            if (kind == ELineKind::Face && obj_corner_runs(arguments, line.end) > kObjLibraryFaceCorners) {
                lineText.assign(reinterpret_cast<const char*>(arguments), size_t(line.end - arguments));
                cut = read_obj_face_corners(lineText.c_str(), counts[0], counts[1], counts[2], corners);
            }
            if (!cut) {
                out.append(reinterpret_cast<const char*>(line.begin), size_t(line.next - line.begin));
                continue;
            }
            points.resize(corners.size());
            for (size_t k = 0; k < corners.size(); ++k) {
                const int p = corners[k].position;
                points[k] = p >= 0 && size_t(p) < positions.size() ? positions[size_t(p)] : PolygonPoint3d{0, 0, 0};
            }
            triangles.resize(0);
            triangles.reserve(uint32_t(3 * (corners.size() - 2)));
            if (triangles.capacity() < 3 * (corners.size() - 2) || !cut_obj_face(points.data(), uint32_t(points.size()), triangles))
                return false;
            for (uint32_t t = 0; t < triangles.size(); t += 3) {
                out += 'f';
                for (uint32_t k = 0; k < 3; ++k) append_corner(out, corners[triangles[t + k]], counts[0], counts[1], counts[2]);
                out += '\n';
            }
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace vorn
