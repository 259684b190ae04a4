#pragma once
// Rotation quaternions (x, y, z, w with w the scalar part): products,
// rotation of vectors, interpolation and the conversions to and from
// matrices, axis-angle pairs, Euler angles and the (θ, φ) spherical angles of
// a direction-like rotation.

#include "core/math_types.h"

namespace vorn {

// Hamilton product a ⊗ b; not normalised.
quaternion quaternion_mul(const quaternion& a, const quaternion& b);
inline quaternion operator*(const quaternion& a, const quaternion& b) { return quaternion_mul(a, b); }

// q / |q| when |q| > 0, else q unchanged.
quaternion quaternion_normalize(const quaternion& q);
// (−x, −y, −z, w).
quaternion quaternion_conjugate(const quaternion& q);
// Four-component dot product.
float quaternion_dot(const quaternion& a, const quaternion& b);

// v rotated by the unit quaternion q (q v q*). Both argument orders are accepted.
float3 quaternion_rotate(float3 v, const quaternion& q);
inline float3 quaternion_rotate(const quaternion& q, float3 v) { return quaternion_rotate(v, q); }

// Spherical interpolation without a shortest-arc sign flip and without
// renormalising the result: t = 0 gives a, t = 1 gives b.
quaternion quaternion_slerp(const quaternion& a, const quaternion& b, float t);

// (axis · sin(angle / 2), cos(angle / 2)); the axis is used as given.
quaternion quaternion_from_axis_angle(float3 axis, float angle);
quaternion quaternion_rotation_x(float angle);
quaternion quaternion_rotation_y(float angle);
quaternion quaternion_rotation_z(float angle);
// Rotation by the angle whose cosine is given: w = √((c + 1) / 2) and
// xyz = axis · k · √(1 − w²); k = ±1 chooses the direction.
quaternion quaternion_from_axis_cos(float3 axis, float cosine, float sineFactor);
// The rotation taking unit direction a onto unit direction b.
quaternion quaternion_from_to(float3 a, float3 b);

// qY(y) ⊗ qX(x) ⊗ qZ(z) for angles in radians.
quaternion quaternion_from_euler(float3 angles);
// (a, b, c) → qZ(b) ⊗ qY(a) ⊗ qX(c).
quaternion quaternion_from_euler_zyx(float3 angles);
// Inverse of quaternion_from_euler_zyx: (about Y, about Z, about X).
float3 quaternion_to_euler_zyx(const quaternion& q);

// Spherical angles (θ, φ) with θ in [−π/2, π/2) and φ in [−π, π):
// from_spherical gives qX(A) ⊗ qY(B) with A ≡ −θ (mod π) and B ≡ −φ (mod 2π).
quaternion quaternion_from_spherical(float2 angles);
float2 quaternion_to_spherical(const quaternion& q);
quaternion quaternion_project_spherical(const quaternion& q);
// (θ, φ, twist): the spherical angles of the swing and the remaining twist
// about z, each wrapped into its range.
float3 quaternion_to_swing_twist(const quaternion& q);

// Rotation matrix of the normalised quaternion; row i is the image of basis vector i.
float3x3 quaternion_to_float3x3(const quaternion& q);
// Column 2, and columns 0-2, of the rotation matrix of q.
float3 quaternion_column_z(const quaternion& q);
void quaternion_columns(const quaternion& q, float3& column0, float3& column1, float3& column2);

}  // namespace vorn
