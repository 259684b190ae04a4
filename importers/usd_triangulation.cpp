#include "importers/usd_triangulation.h"

#include <cmath>
#include <cstring>

#include "assets/scratch_scope.h"
#include "importers/usd_triangulation_large.h"
#include "importers/usd_triangulation_sweep.h"

namespace vorn {

namespace {

// Faces up to this many corners keep their working lists on the stack, so the
// common quads and small n-gons never touch an allocator.
constexpr uint32_t kStackCorners = 64;

// The working lists of one face: corner positions, their projections and the
// list of corners still in the polygon.
struct PolygonWork {
    PolygonPoint3d* positions = nullptr;
    PolygonPoint2d* projected = nullptr;
    uint32_t* remaining = nullptr;
};

constexpr uint64_t work_bytes(uint32_t n) {
    return uint64_t(n) * (sizeof(PolygonPoint3d) + sizeof(PolygonPoint2d) + sizeof(uint32_t)) + 32;
}

PolygonWork carve(void* block, uint32_t n) {
    PolygonWork work;
    auto* bytes = static_cast<uint8_t*>(block);
    work.positions = reinterpret_cast<PolygonPoint3d*>(bytes);
    work.projected = reinterpret_cast<PolygonPoint2d*>(bytes + uint64_t(n) * sizeof(PolygonPoint3d));
    work.remaining = reinterpret_cast<uint32_t*>(bytes + uint64_t(n) * (sizeof(PolygonPoint3d) + sizeof(PolygonPoint2d)));
    return work;
}

void append_triangle(Vector<uint32_t>& out, uint32_t a, uint32_t b, uint32_t c) {
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
}

// Ear clipping as the small-polygon rule has it: rescan from the first corner
// after every ear, test every remaining corner against each candidate. False
// when a whole scan finds no ear.
bool clip_ears(const PolygonPoint2d* q, uint32_t* r, uint32_t n, double s, double e, Vector<uint32_t>& out) {
    for (uint32_t k = 0; k < n; ++k) r[k] = k;
    uint32_t count = n;
    uint32_t j = 0;
    while (j < count) {
        const uint32_t a = r[(j + count - 1) % count], b = r[j], c = r[(j + 1) % count];
        bool ear = polygon_cross_2d(q[a], q[b], q[c]) * s > e;
        for (uint32_t k = 0; ear && k < count; ++k) {
            const uint32_t v = r[k];
            if (v != a && v != b && v != c && point_in_triangle_2d(q[v], q[a], q[b], q[c], s, e)) ear = false;
        }
        if (!ear) {
            ++j;
            continue;
        }
        append_triangle(out, a, b, c);
        std::memmove(r + j, r + j + 1, uint64_t(count - j - 1) * sizeof(uint32_t));
        --count;
        if (count == 3) {
            append_triangle(out, r[0], r[1], r[2]);
            return true;
        }
        j = 0;
    }
    return false;
}

// Cuts the polygon whose corners work.positions holds.
UsdPolygonResult triangulate_with(uint32_t n, Vector<uint32_t>& out, const PolygonWork& work) {
    UsdPolygonResult result;
    const PolygonPoint3d* p = work.positions;
    PolygonPoint2d* q = work.projected;
    const double area2 = project_polygon(p, n, q);
    if (area2 == 0.0) {
        triangulate_fan(n, out);
        return result;
    }
    const double s = area2 > 0.0 ? 1.0 : -1.0;  // NaN counts as clockwise
    const double e = std::fabs(area2) * 1e-9;

    bool convex = true;
    for (uint32_t k = 0; convex && k < n; ++k) {
        if (!(polygon_cross_2d(q[(k + n - 1) % n], q[k], q[(k + 1) % n]) * s >= -e)) convex = false;
    }
    if (convex) {
        triangulate_fan(n, out);
        return result;
    }

    const uint32_t mark = out.size();
    bool cut = false;
    if (n > kUsdLargePolygonCorners) {
        result.largeVariant = true;
        // The sweep cuts every simple outline; the walking clipper takes
        // those that touch themselves, within a budget of the sweep's order.
        // One that crosses itself is fanned at once: no clipping tiles it.
        const ESweepResult sweep = triangulate_by_sweep(q, n, s, area2, out, &result.work);
        cut = sweep == ESweepResult::Done;
        ELargeClipResult clip = ELargeClipResult::NoEar;
        if (sweep == ESweepResult::Failed) {
            uint64_t steps = 0;
            clip = clip_large_polygon(q, n, s, e, usd_large_face_step_budget(n), out, steps);
            result.work += steps;
            cut = clip == ELargeClipResult::Done;
        }
        if (sweep == ESweepResult::NoMemory || clip == ELargeClipResult::NoMemory) {
            out.resize(mark);
            result.ok = false;
            return result;
        }
    } else {
        cut = clip_ears(q, work.remaining, n, s, e, out);
    }
    if (!cut) {
        out.resize(mark);
        triangulate_fan(n, out);
    }
    return result;
}

}  // namespace

uint64_t usd_large_face_step_budget(uint32_t n) {
    return 8ull * n * (uint64_t(std::log2(double(n > 1 ? n : 2))) + 1);
}

double project_polygon(const PolygonPoint3d* p, uint32_t n, PolygonPoint2d* q) {
    PolygonPoint3d normal = {0, 0, 0};
    for (uint32_t k = 0; k < n; ++k) {
        const PolygonPoint3d& a = p[k];
        const PolygonPoint3d& b = p[(k + 1) % n];
        normal.x += a.y * b.z - a.z * b.y;
        normal.y += a.z * b.x - a.x * b.z;
        normal.z += a.x * b.y - a.y * b.x;
    }
    const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    const uint32_t axis = (ax > ay && ax > az) ? 0u : (ay >= ax && ay > az) ? 1u : 2u;
    for (uint32_t k = 0; k < n; ++k) {
        const double c[3] = {p[k].x, p[k].y, p[k].z};
        q[k] = {c[(axis + 1) % 3], c[(axis + 2) % 3]};
    }
    double area2 = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        const PolygonPoint2d& a = q[k];
        const PolygonPoint2d& b = q[(k + 1) % n];
        area2 += a.u * b.v - b.u * a.v;
    }
    return area2;
}

void triangulate_fan(uint32_t n, Vector<uint32_t>& out) {
    for (uint32_t i = 2; i < n; ++i) append_triangle(out, 0, i - 1, i);
}

namespace {

// The face's triangles, its corners written into the working lists by
// fill(positions) first.
template <class Fill>
UsdPolygonResult triangulate_filled(uint32_t n, Vector<uint32_t>& out, Fill fill) {
    UsdPolygonResult result;
    if (n < 3) return result;
    // Room for every triangle first, so a refused growth appends nothing
    // rather than a partial face.
    const uint64_t needed = uint64_t(out.size()) + 3ull * (n - 2);
    if (needed > 0xFFFFFFFFull) {
        result.ok = false;
        return result;
    }
    out.reserve(uint32_t(needed));
    if (out.capacity() < needed) {
        result.ok = false;
        return result;
    }
    if (n < 4) {
        triangulate_fan(n, out);
        return result;
    }

    if (n <= kStackCorners) {
        alignas(8) uint8_t stack[work_bytes(kStackCorners)];
        const PolygonWork work = carve(stack, n);
        fill(work.positions);
        return triangulate_with(n, out, work);
    }
    // Past the thread's scratch memory the lists come from the heap, so one
    // enormous face slows down instead of overflowing it.
    const uint64_t bytes = work_bytes(n);
    ScratchScope scratch(memory_globals::get_system_allocator(), bytes);
    void* block = scratch.allocator->allocate(bytes, 8);
    if (block == nullptr) {
        result.ok = false;
        return result;
    }
    const PolygonWork work = carve(block, n);
    fill(work.positions);
    result = triangulate_with(n, out, work);
    scratch.allocator->deallocate(block);
    return result;
}

}  // namespace

UsdPolygonResult triangulate_usd_polygon(const UsdMeshData& mesh, uint64_t first, uint32_t n, Vector<uint32_t>& out) {
    return triangulate_filled(n, out, [&](PolygonPoint3d* p) {
        for (uint32_t k = 0; k < n; ++k) {
            const float3 point = mesh.point(mesh.point_index(first + k));
            p[k] = {double(point.x), double(point.y), double(point.z)};
        }
    });
}

UsdPolygonResult triangulate_polygon(const PolygonPoint3d* points, uint32_t n, Vector<uint32_t>& out) {
    return triangulate_filled(n, out, [&](PolygonPoint3d* p) { std::memcpy(p, points, uint64_t(n) * sizeof(PolygonPoint3d)); });
}

}  // namespace vorn
