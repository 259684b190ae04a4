#pragma once
// From texture coordinates (u, v in [0, 1], v growing downwards) back to
// normalised device coordinates and through an inverse view-projection.

#include "core/math_types.h"

namespace vorn {

// (2u − 1, 1 − 2v, depth, 1).
float4 uv_to_ndc(float2 uv, float depth);
// The point at uv and depth mapped through m (typically the inverse of a
// view-projection), divided by w.
float3 unproject_uv(float2 uv, const float4x4& m, float depth);
// Unit direction of the point at uv and depth 0.5 mapped through m.
float3 unproject_direction(float2 uv, const float4x4& m);

}  // namespace vorn
