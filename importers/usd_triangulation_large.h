#pragma once
// Ear clipping for large faces the sweep cannot cut: outlines that touch
// themselves, above all a hole joined to the outline by a bridge walked both
// ways. The plain rule rescans the polygon after every ear and tests every
// corner against every candidate, cubic in the corner count. This variant
// walks on from each ear it cuts, keeps an ear flag per corner that only the
// two neighbours of a cut ear lose, and finds the corners that may block an
// ear through a uniform grid, so a typical face costs about linear time; as
// some outlines still make it quadratic, it stops after a budget of steps
// and the face is fanned.

#include <cstdint>

#include "core/vector.h"
#include "importers/usd_triangulation.h"

namespace vorn {

enum class ELargeClipResult : uint8_t {
    Done,      // n - 2 triangles appended
    NoEar,     // clipping got stuck or ran out of steps; the caller fans the polygon
    NoMemory,  // the working lists were refused
};

// Clips the projected polygon q of n corners with orientation s and
// tolerance e (finite, as for the small rule), taking at most about budget
// steps (blockers tested, corners walked); steps receives how many it took.
// On NoEar or NoMemory the caller cuts out back to where it was.
ELargeClipResult clip_large_polygon(const PolygonPoint2d* q, uint32_t n, double s, double e, uint64_t budget,
                                    Vector<uint32_t>& out, uint64_t& steps);

}  // namespace vorn
