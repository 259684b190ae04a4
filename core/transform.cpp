/*
 * Builds row-vector 4×4 matrices from translation, rotation and scale, from camera parameters and
 * from single-axis angles, and takes such matrices apart again. float4x4_from_trs and
 * float4x4_decompose undo each other for matrices without shear. The rotation rows come from
 * quaternion_to_float3x3, and decompose turns cleaned-up rows back into a quaternion through
 * quaternion_from_rows. compose_transforms works on the separate parts without building a matrix,
 * and orthonormal_basis builds a tangent frame from a single normal.
 */
#include "core/transform.h"

#include <cmath>

#include "core/quaternion.h"
#include "core/vector_math.h"

namespace vorn {

float4x4 float4x4_from_trs(float3 translation, const quaternion& rotation, float3 scale) {
    const float3x3 r = quaternion_to_float3x3(rotation);
    // Each rotation row is scaled by its own scale component, so p · M scales first and then
    // rotates; scale (2, 1, 1) with the identity rotation gives row 0 = (2, 0, 0).
    const float3 r0 = scale.x * r[0], r1 = scale.y * r[1], r2 = scale.z * r[2];
    return {
        float4{r0.x, r0.y, r0.z, 0.0f},
        float4{r1.x, r1.y, r1.z, 0.0f},
        float4{r2.x, r2.y, r2.z, 0.0f},
        float4{translation.x, translation.y, translation.z, 1.0f},
    };
}

float4x4 float4x4_from_quaternion(const quaternion& q) {
    const float3x3 r = quaternion_to_float3x3(q);
    return {
        float4{r[0].x, r[0].y, r[0].z, 0.0f},
        float4{r[1].x, r[1].y, r[1].z, 0.0f},
        float4{r[2].x, r[2].y, r[2].z, 0.0f},
        float4{0.0f, 0.0f, 0.0f, 1.0f},
    };
}

float4x4 float4x4_perspective(float fovY, float nearZ, float farZ, float aspect) {
    // The cotangent of half the vertical field of view, taken in radians; fovY = π/2 gives
    // tan(π/4) = 1, so yScale = 1.
    const float yScale = 1.0f / std::tan(fovY * 0.5f);
    float4x4 m{};
    m[0].x = yScale / aspect;
    m[1].y = yScale;
    // With near = 1 and far = 10, m[2].z = m[3].z = −10/9; z = −1 then gives clip z 0 and w 1, and
    // z = −10 gives clip z 10 and w 10, which is depth 1.
    m[2].z = farZ / (nearZ - farZ);
    m[2].w = -1.0f;
    m[3].z = nearZ * farZ / (nearZ - farZ);
    return m;
}

float4x4 float4x4_look_at(float3 eye, float3 target, float3 up) {
    // When up is parallel to the viewing direction, the cross product is zero and normalize
    // returns the zero vector, so s and u are both zero.
    const float3 f = normalize(target - eye);
    const float3 s = normalize(cross(up, f));
    const float3 u = cross(f, s);
    return {
        float4{s.x, u.x, f.x, 0.0f},
        float4{s.y, u.y, f.y, 0.0f},
        float4{s.z, u.z, f.z, 0.0f},
        float4{-dot(s, eye), -dot(u, eye), -dot(f, eye), 1.0f},
    };
}

float4x4 float4x4_rotation_x(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {float4{1, 0, 0, 0}, float4{0, c, -s, 0}, float4{0, s, c, 0}, float4{0, 0, 0, 1}};
}

float4x4 float4x4_rotation_y(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {float4{c, 0, s, 0}, float4{0, 1, 0, 0}, float4{-s, 0, c, 0}, float4{0, 0, 0, 1}};
}

float4x4 float4x4_rotation_z(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {float4{c, -s, 0, 0}, float4{s, c, 0, 0}, float4{0, 0, 1, 0}, float4{0, 0, 0, 1}};
}

namespace {

// Quaternion of an orthonormal, right-handed 3×3 given by its rows.
quaternion quaternion_from_rows(float3 r0, float3 r1, float3 r2) {
    const float m00 = r0.x, m01 = r0.y, m02 = r0.z;
    const float m10 = r1.x, m11 = r1.y, m12 = r1.z;
    const float m20 = r2.x, m21 = r2.y, m22 = r2.z;
    // A positive trace means the last component is the largest. Otherwise the branch for the
    // largest diagonal element keeps the unnormalised vector far from zero. The identity gives (0,
    // 0, 0, 4), which normalises to (0, 0, 0, 1). A half turn about x has rows (1,0,0), (0,−1,0),
    // (0,0,−1), takes the m00 branch and gives (2, 0, 0, 0).
    const float t = m00 + m11 + m22;
    quaternion q;
    if (t > 0.0f)
        q = {m12 - m21, m20 - m02, m01 - m10, t + 1.0f};
    else if (m00 > m11 && m00 > m22)
        q = {1.0f + m00 - m11 - m22, m10 + m01, m20 + m02, m12 - m21};
    else if (m11 > m22)
        q = {m10 + m01, 1.0f + m11 - m00 - m22, m21 + m12, m20 - m02};
    else
        q = {m20 + m02, m21 + m12, 1.0f + m22 - m00 - m11, m01 - m10};
    return quaternion_normalize(q);
}

}  // namespace

bool float4x4_decompose(const float4x4& m, float3& translation, quaternion& rotation, float3& scale) {
    // The float machine epsilon, used both as the smallest allowed scale and as the tolerance for
    // perpendicular rows.
    constexpr float kEpsilon = 1.1920929e-7f;
    if (m[0].w != 0.0f || m[1].w != 0.0f || m[2].w != 0.0f || m[3].w != 1.0f) {
        translation = {0.0f, 0.0f, 0.0f};
        rotation = kQuaternionIdentity;
        scale = {1.0f, 1.0f, 1.0f};
        return false;
    }

    translation = m[3].xyz();
    float3 r0 = m[0].xyz(), r1 = m[1].xyz(), r2 = m[2].xyz();
    // Row lengths are the scales; float4x4_from_trs with scale (2, 3, 4) gives rows of length 2, 3
    // and 4.
    float3 s = {length(r0), length(r1), length(r2)};
    scale = s;
    rotation = kQuaternionIdentity;
    // Written as "not at least epsilon" so that NaN elements fail here too.
    if (!(s.x >= kEpsilon && s.y >= kEpsilon && s.z >= kEpsilon)) return false;

    r0 = r0 / s.x;
    r1 = r1 / s.y;
    r2 = r2 / s.z;
    // The determinant of the unit rows. It is near zero when the rows are coplanar and negative
    // when the matrix mirrors.
    const float d = dot(cross(r0, r1), r2);
    if (!(std::fabs(d) >= kEpsilon)) return false;

    // Scale (−2, 1, 1) is read back as lengths (2, 1, 1) with d = −1. x is the largest axis, so it
    // is flipped and (−2, 1, 1) is recovered. On ties x wins over y, and y over z.
    if (d < 0.0f) {
        // A mirror: flip the axis with the largest scale.
        const float ax = std::fabs(s.x), ay = std::fabs(s.y), az = std::fabs(s.z);
        if (ax >= ay && ax >= az) {
            r0 = -r0;
            s.x = -s.x;
        } else if (ay >= az) {
            r1 = -r1;
            s.y = -s.y;
        } else {
            r2 = -r2;
            s.z = -s.z;
        }
        scale = s;
    }

    // Sheared rows are straightened by Gram-Schmidt, keeping row 0's direction.
    if (std::fabs(dot(r1, r0)) > kEpsilon || std::fabs(dot(r2, r0)) > kEpsilon || std::fabs(dot(r2, r1)) > kEpsilon) {
        r1 = r1 - dot(r1, r0) * r0;
        float len = length(r1);
        if (len < kEpsilon) return false;
        r1 = r1 / len;
        r2 = r2 - dot(r2, r0) * r0 - dot(r2, r1) * r1;
        len = length(r2);
        if (len < kEpsilon) return false;
        r2 = r2 / len;
    }

    rotation = quaternion_from_rows(r0, r1, r2);
    return true;
}

void compose_transforms(float3 childPosition, quaternion childRotation, float3 childScale, float3 parentPosition,
                        quaternion parentRotation, float3 parentScale, float3& outPosition, quaternion& outRotation,
                        float3& outScale) {
    // All parameters are copies, so writing the outputs cannot disturb inputs that alias them.
    outRotation = parentRotation * childRotation;
    outScale = parentScale * childScale;
    // Parent at (10, 0, 0) with scale 2 and no rotation, child at (1, 0, 0): the child lands at
    // (12, 0, 0).
    outPosition = parentPosition + quaternion_rotate(parentScale * childPosition, parentRotation);
}

float3x3 orthonormal_basis(float3 n) {
    // Choosing s with the sign of n.z keeps |s + n.z| ≥ 1, so k never divides by a near-zero
    // value. n = (0, 0, 1) gives k = 1/2 and rows (−1,0,0), (0,−1,0), (0,0,1).
    const float s = n.z >= 0.0f ? 1.0f : -1.0f;
    const float k = 1.0f / (s + n.z);
    const float x = n.x, y = n.y, z = n.z;
    return {
        float3{s * x * x * k - 1.0f, x * y * k, x},
        float3{s * x * y * k, y * y * k - s, y},
        float3{s * x, y, z},
    };
}

}  // namespace vorn
