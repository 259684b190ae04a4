#pragma once
// Building and taking apart transforms: scale-rotate-translate matrices, the
// camera's perspective and look-at matrices, axis rotations, decomposition,
// parent-child composition and a tangent frame around a normal. All matrices
// are for row vectors (p · M).

#include "core/math_types.h"

namespace vorn {

// Rows 0-2 are the rotation matrix's rows times scale x, y, z; row 3 is
// (translation, 1). A point is scaled, then rotated, then translated.
float4x4 float4x4_from_trs(float3 translation, const quaternion& rotation, float3 scale);
// The rotation of q with no translation.
float4x4 float4x4_from_quaternion(const quaternion& q);

// Right-handed, depth range [0, 1]: view-space z = −near maps to depth 0 and
// z = −far to depth 1, with clip w = −z. aspect is width / height.
float4x4 float4x4_perspective(float fovY, float nearZ, float farZ, float aspect);
// View matrix whose view-space axes are x = s, y = u, z = f, with f pointing
// from eye to target (the viewing direction lies on +z).
float4x4 float4x4_look_at(float3 eye, float3 target, float3 up);

// The textbook column-vector rotations stored row by row: applied as p · M
// they turn p by −angle about their axis.
float4x4 float4x4_rotation_x(float angle);
float4x4 float4x4_rotation_y(float angle);
float4x4 float4x4_rotation_z(float angle);

// Splits an affine matrix into translation, rotation and scale; true on
// success. A matrix whose column 3 is not (0, 0, 0, 1) gives false with
// (0, 0, 0), identity, (1, 1, 1). A zero or degenerate scale gives false with
// the identity rotation (translation and scale are still written). A mirrored
// matrix gets a negative scale on its largest axis.
bool float4x4_decompose(const float4x4& m, float3& translation, quaternion& rotation, float3& scale);

// The child's transform expressed in the parent's space: rotations multiply
// (parent ⊗ child), scales multiply per component and the child's position is
// scaled and rotated by the parent before the parent's position is added.
// The outputs may alias the inputs.
void compose_transforms(float3 childPosition, quaternion childRotation, float3 childScale, float3 parentPosition,
                        quaternion parentRotation, float3 parentScale, float3& outPosition, quaternion& outRotation,
                        float3& outScale);

// For a unit normal n: a matrix whose columns are two unit tangents and n, so
// v · M gives v's coordinates in the tangent frame. Branches only on the sign
// of n.z (−0 counts as positive).
float3x3 orthonormal_basis(float3 n);

}  // namespace vorn
