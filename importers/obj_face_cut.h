#pragma once
// How the OBJ importer cuts a face of more than three corners into
// triangles: the engine's own cutter (usd_triangulation.h), whatever the
// face's size, so a concave outline off the origin keeps all of its area. A
// quad is split along its shorter diagonal where both diagonals lie inside
// it, as OBJ files have always been read, and along the inner one where
// only one does.

#include <cstdint>

#include "core/vector.h"
#include "importers/usd_triangulation.h"

namespace vorn {

// Appends 3 (n - 2) face-local corner indices for the face of n corners at
// points, in its winding; nothing for n < 3. False when working memory was
// refused (nothing is appended then).
bool cut_obj_face(const PolygonPoint3d* points, uint32_t n, Vector<uint32_t>& out);

// The two triangles of a quad, as cut_obj_face cuts it, as face-local
// corner indices.
void cut_obj_quad(const PolygonPoint3d* points, uint32_t out[6]);

}  // namespace vorn
