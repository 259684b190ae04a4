#pragma once
// Swizzles between the axis conventions scene content arrives in (Z-up, Y-up)
// and the engine's Y-up variant A. Each is an exact permutation with at most
// one sign change, so round trips are lossless.

#include "core/math_types.h"

namespace vorn {

// (x, y, z) → (y, z, x).
constexpr float3 float3_z_up_to_y_up_a(float3 v) { return {v.y, v.z, v.x}; }
// (x, y, z) → (z, x, y): the inverse of float3_z_up_to_y_up_a.
constexpr float3 float3_y_up_a_to_z_up(float3 v) { return {v.z, v.x, v.y}; }
// (x, y, z, w) → (y, z, x, w).
constexpr quaternion quaternion_z_up_to_y_up_a(quaternion q) { return {q.y, q.z, q.x, q.w}; }
// (x, y, z, w) → (z, x, y, w).
constexpr quaternion quaternion_y_up_a_to_z_up(quaternion q) { return {q.z, q.x, q.y, q.w}; }
// (x, y, z) → (−z, y, x).
constexpr float3 float3_y_up_to_y_up_a(float3 v) { return {-v.z, v.y, v.x}; }
// (x, y, z) → (x, z, −y).
constexpr float3 float3_z_up_to_y_up(float3 v) { return {v.x, v.z, -v.y}; }

}  // namespace vorn
