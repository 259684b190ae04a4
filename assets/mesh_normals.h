#pragma once
// Helpers of the vertex-normal pass (MeshAsset::compute_vertex_normals).

#include "core/math_types.h"

namespace vorn {

// A triangle is too flat to have a direction when the cross product of its
// edges, measured in its longest edge, is at most this long: float rounding
// makes that product uncertain by about twice the float epsilon, a quarter
// of this. Measured in the triangle's own size, a millimetre triangle of a
// mesh in metres is judged as a metre one of a mesh in millimetres.
inline constexpr float kDegenerateRatio = 0x1p-20f;

// The unit normal of the triangle p0, p1, p2 (counter-clockwise seen from
// where it points) in *normal; false, leaving it alone, when the triangle is
// too flat to have one or a position is not finite.
bool face_normal(float3 p0, float3 p1, float3 p2, float3* normal);

// The angle at a in the triangle a, b, c, in double precision. The cosine is
// clamped to [0, 1], so an obtuse corner weighs π/2: a corner never counts
// for more than a right angle.
float corner_angle(float3 a, float3 b, float3 c);

}  // namespace vorn
