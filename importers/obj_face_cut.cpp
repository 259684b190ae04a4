#include "importers/obj_face_cut.h"

namespace vorn {

namespace {

double squared_distance(const PolygonPoint3d& a, const PolygonPoint3d& b) {
    const double x = b.x - a.x, y = b.y - a.y, z = b.z - a.z;
    return x * x + y * y + z * z;
}

// (b - a) x (c - a), dotted with n: positive when a, b, c turn about n as
// the quad does.
double turn(const PolygonPoint3d& a, const PolygonPoint3d& b, const PolygonPoint3d& c, const PolygonPoint3d& n) {
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    return n.x * (uy * vz - uz * vy) + n.y * (uz * vx - ux * vz) + n.z * (ux * vy - uy * vx);
}

}  // namespace

void cut_obj_quad(const PolygonPoint3d* p, uint32_t out[6]) {
    static constexpr uint32_t kAlong02[6] = {0, 1, 2, 0, 2, 3};
    static constexpr uint32_t kAlong13[6] = {0, 1, 3, 1, 2, 3};
    // The quad's (Newell) normal: a diagonal lies inside when both
    // triangles it makes turn about it as the quad does.
    PolygonPoint3d n = {0, 0, 0};
    for (uint32_t k = 0; k < 4; ++k) {
        const PolygonPoint3d& a = p[k];
        const PolygonPoint3d& b = p[(k + 1) % 4];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    const bool inside02 = turn(p[0], p[1], p[2], n) > 0.0 && turn(p[0], p[2], p[3], n) > 0.0;
    const bool inside13 = turn(p[0], p[1], p[3], n) > 0.0 && turn(p[1], p[2], p[3], n) > 0.0;
    const uint32_t* cut = inside02 != inside13 ? (inside02 ? kAlong02 : kAlong13)
                          : squared_distance(p[0], p[2]) < squared_distance(p[1], p[3]) ? kAlong02
                                                                                         : kAlong13;
    for (uint32_t k = 0; k < 6; ++k) out[k] = cut[k];
}

bool cut_obj_face(const PolygonPoint3d* points, uint32_t n, Vector<uint32_t>& out) {
    if (n != 4) return triangulate_polygon(points, n, out).ok;
    uint32_t quad[6];
    cut_obj_quad(points, quad);
    const uint32_t at = out.size();
    out.resize(at + 6);
    if (out.size() != at + 6) return false;
    for (uint32_t k = 0; k < 6; ++k) out[at + k] = quad[k];
    return true;
}

}  // namespace vorn
