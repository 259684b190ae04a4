#pragma once
// Splitting one face, a polygon of any corner count, into triangles: the
// engine's cutter for USD faces and OBJ faces alike.
//
// Triangles and polygons convex within a small tolerance are cut as a fan
// from the first corner. A polygon with a reflex corner is cut by ear clipping
// in the plane its (Newell) normal is most aligned with; when no ear can be
// found, the whole polygon falls back to a fan. Triangles come out as
// polygon-local corner indices (0 .. n - 1) in the polygon's own winding.

#include <cstdint>

#include "core/vector.h"
#include "importers/usd_mesh_data.h"

namespace vorn {

struct PolygonPoint2d {
    double u = 0.0, v = 0.0;
};

struct PolygonPoint3d {
    double x, y, z;
};

// Projects the n corners p onto the axis plane the polygon's Newell normal is
// most aligned with (robust for non-planar and nearly degenerate faces),
// writing q; returns the projected outline's doubled signed area (positive
// counter-clockwise).
double project_polygon(const PolygonPoint3d* p, uint32_t n, PolygonPoint2d* q);

// Non-convex faces with more corners than this are cut by a sweep whose work
// grows as n log n with the corners whatever the face's shape, instead of
// cubically; it cuts differently, so the limit is part of what a file's
// triangles look like.
inline constexpr uint32_t kUsdLargePolygonCorners = 128;

// The steps the walking clipper may take on a large face the sweep refused,
// 8 n (log2 n + 1), about twice what a hole joined by a bridge takes: past
// it the face is fanned, so no face costs more than a small multiple of
// n log n (a fanned face of 200,000 corners about 0.2 s).
uint64_t usd_large_face_step_budget(uint32_t n);

// Appends (0, i - 1, i) for i = 2 .. n - 1; nothing for n < 3.
void triangulate_fan(uint32_t n, Vector<uint32_t>& out);

// (b - a) × (c - a): positive when a, b, c turn counter-clockwise.
inline double polygon_cross_2d(PolygonPoint2d a, PolygonPoint2d b, PolygonPoint2d c) {
    return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u);
}

// Inside triangle a, b, c of orientation s (+1 or -1), or on its edges within
// the tolerance e of the cross products.
inline bool point_in_triangle_2d(PolygonPoint2d p, PolygonPoint2d a, PolygonPoint2d b, PolygonPoint2d c, double s,
                                 double e) {
    return polygon_cross_2d(a, b, p) * s >= -e && polygon_cross_2d(b, c, p) * s >= -e &&
           polygon_cross_2d(c, a, p) * s >= -e;
}

struct UsdPolygonResult {
    bool ok = true;                 // false: working memory was refused and nothing was appended
    bool largeVariant = false;      // the face was cut by the large-polygon sweep
    uint64_t work = 0;              // elementary steps of the large-face paths (0 for smaller faces)
};

// Appends 3 (n - 2) corner indices for the face whose corners are
// faceVertexIndices[first .. first + n) of mesh (the caller has checked that
// range); corner indices outside the point array read point 0.
UsdPolygonResult triangulate_usd_polygon(const UsdMeshData& mesh, uint64_t first, uint32_t n, Vector<uint32_t>& out);

// The same rule for a face given by its n corner positions, whatever file
// it comes from.
UsdPolygonResult triangulate_polygon(const PolygonPoint3d* points, uint32_t n, Vector<uint32_t>& out);

}  // namespace vorn
