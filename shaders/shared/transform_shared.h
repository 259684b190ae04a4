// Rotation matrices of quaternions (x, y, z, w), row by row, as core's
// quaternion_to_float3x3 builds them: the quaternion is normalised first
// (one of length zero is used as it is), and rows are for row vectors
// (p' = p * M in C++; decoded from a record, M * p in GLSL).

#ifndef VORN_SHADERS_SHARED_TRANSFORM_SHARED_H
#define VORN_SHADERS_SHARED_TRANSFORM_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_FUNCTION float4 quaternion_conjugate_of(float4 q) { return float4(-q.x, -q.y, -q.z, q.w); }

VORN_GPU_FUNCTION float3 quaternion_matrix_row(float4 q, uint row) {
    float len = sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > 0.0f) q = float4(q.x / len, q.y / len, q.z / len, q.w / len);
    float x = q.x;
    float y = q.y;
    float z = q.z;
    float w = q.w;
    if (row == 0u) return float3(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w));
    if (row == 1u) return float3(2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w));
    return float3(2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y));
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_TRANSFORM_SHARED_H
