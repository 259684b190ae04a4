#pragma once
// Triangulation of faces with very many corners in O(n log n) whatever their
// shape. Ear clipping, the small-face rule, rescans the polygon after every
// ear and tests every corner against every candidate: one face of 10^5
// corners in a file would never finish, and no grid or walking order bounds
// its work for every outline (a star with its corners on two circles defeats
// them). Here a sweep over the corners, top to bottom, adds the diagonals
// that split the polygon into y-monotone pieces (a balanced tree holds the
// edges the sweep line crosses), and each piece is cut in one pass along its
// two chains.
//
// The sweep's answer is only as good as the polygon: an outline that crosses
// itself, touches itself (a hole joined to the outline by a bridge walked
// both ways) or doubles back leaves no monotone pieces. Every result is
// checked (n - 2 triangles, none turning against the polygon, together
// covering its area) before it is kept; a face that fails is the caller's to
// cut another way, unless its outline crosses itself (two edges meeting
// inside both), which no way of cutting tiles: the failed sweep looks for
// such a crossing in O(n log n) as well, and refuses the face when it finds
// one or cannot tell within that work.

#include <cstdint>

#include "core/vector.h"
#include "importers/usd_triangulation.h"

namespace vorn {

enum class ESweepResult : uint8_t {
    Done,      // n - 2 triangles appended, in the polygon's winding
    Failed,    // no valid triangulation found; nothing appended
    Refused,   // as Failed, and the outline crosses itself (no triangulation tiles
               // it) or is too degenerate to tell: not worth cutting another way
    NoMemory,  // the working lists were refused; nothing appended
};

// Triangulates the projected polygon q of n corners with orientation s (+1
// counter-clockwise, -1 clockwise) and doubled area area2 (signed as s),
// appending polygon-local corner triples to out. work, when given, receives
// the number of elementary steps taken (tree nodes visited, corners walked),
// for callers that watch the cost.
ESweepResult triangulate_by_sweep(const PolygonPoint2d* q, uint32_t n, double s, double area2, Vector<uint32_t>& out,
                                  uint64_t* work = nullptr);

}  // namespace vorn
