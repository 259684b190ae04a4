#pragma once
// Which sample points a triangle covers, worked out exactly the way Vulkan
// rasterises: framebuffer coordinates with y down, a point on an edge
// covered only when the edge is a top edge (horizontal, the triangle below
// it) or a left edge (the triangle to its right).

#include <array>

namespace vorn::test {

struct PixelPoint {
    double x, y;  // pixels, y down
};
using PixelTriangle = std::array<PixelPoint, 3>;

// Vulkan's standard locations of 4 samples within a pixel.
inline constexpr PixelPoint kStandardSamples4[4] = {{0.375, 0.125}, {0.875, 0.375}, {0.125, 0.625}, {0.625, 0.875}};

inline bool covers(const PixelTriangle& t, PixelPoint p) {
    auto edge = [](PixelPoint a, PixelPoint b, PixelPoint q) { return (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x); };
    const double area = edge(t[0], t[1], t[2]);
    if (area == 0.0) return false;
    const double s = area > 0.0 ? 1.0 : -1.0;
    for (int i = 0; i < 3; ++i) {
        const PixelPoint a = t[i], b = t[(i + 1) % 3];
        const double e = s * edge(a, b, p);
        if (e < 0.0) return false;
        if (e == 0.0) {
            // The inward normal of the edge.
            const double nx = -s * (b.y - a.y), ny = s * (b.x - a.x);
            const bool top = b.y == a.y && ny > 0.0;
            const bool left = nx > 0.0;
            if (!top && !left) return false;
        }
    }
    return true;
}

inline bool covers_pixel_centre(const PixelTriangle& t, int x, int y) { return covers(t, {x + 0.5, y + 0.5}); }

// Of the 4 standard sample locations of a pixel, how many the triangle covers.
inline int covered_samples4(const PixelTriangle& t, int x, int y) {
    int n = 0;
    for (const PixelPoint& s : kStandardSamples4) n += covers(t, {x + s.x, y + s.y}) ? 1 : 0;
    return n;
}

// The corners in the order that makes the triangle front-facing for a
// camera: counter-clockwise as seen, which is a negative signed area in
// y-down coordinates.
inline PixelTriangle front_facing(PixelTriangle t) {
    const double area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
    if (area > 0.0) std::swap(t[1], t[2]);
    return t;
}

}  // namespace vorn::test
