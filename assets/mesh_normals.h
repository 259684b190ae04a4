#pragma once
// Helpers of the vertex-normal pass (MeshAsset::compute_vertex_normals).

#include "core/math_types.h"

namespace vorn {

// Edge and cross-product lengths at or below this (the float epsilon) mark a
// triangle too small to have a direction.
inline constexpr float kDegenerateLength = 1.1920929e-7f;

// The angle at a in the triangle a, b, c, in double precision. The cosine is
// clamped to [0, 1], so an obtuse corner weighs π/2: a corner never counts
// for more than a right angle.
float corner_angle(float3 a, float3 b, float3 c);

}  // namespace vorn
