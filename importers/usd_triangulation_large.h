#pragma once
// Ear clipping for faces with very many corners. The plain rule rescans the
// polygon after every ear and tests every corner against every candidate,
// cubic in the corner count: one face of 10^5 corners in a file would never
// finish. This variant walks on from each ear it cuts, keeps an ear flag per
// corner that only the two neighbours of a cut ear lose, and finds the corners
// that may block an ear through a uniform grid, so a typical face costs about
// linear time and no face more than quadratic.

#include <cstdint>

#include "core/vector.h"
#include "importers/usd_triangulation.h"

namespace vorn {

enum class ELargeClipResult : uint8_t {
    Done,      // n - 2 triangles appended
    NoEar,     // clipping got stuck; the caller fans the polygon
    NoMemory,  // the working lists were refused
};

// Clips the projected polygon q of n corners with orientation s and
// tolerance e (finite, as for the small rule). On NoEar or NoMemory the caller
// cuts out back to where it was.
ELargeClipResult clip_large_polygon(const PolygonPoint2d* q, uint32_t n, double s, double e, Vector<uint32_t>& out);

}  // namespace vorn
