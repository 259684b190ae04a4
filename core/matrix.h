#pragma once
// Products, transposes, determinants and inverses of 3×3 and 4×4 matrices.
// Row-vector convention: v · M combines M's rows with v's components, and
// A · B maps a point through A first, then B.

#include "core/math_types.h"

namespace vorn {

float4x4 float4x4_identity();
float3x3 float3x3_identity();

// r[i][j] = Σk A[i][k] · B[k][j].
float4x4 float4x4_mul(const float4x4& a, const float4x4& b);
float3x3 float3x3_mul(const float3x3& a, const float3x3& b);

// Row vector times matrix: v.x · row0 + v.y · row1 + ...
float4 float4_mul_float4x4(float4 v, const float4x4& m);
float3 float3_mul_float3x3(float3 v, const float3x3& m);

// Matrix times column vector: (row0 · v, row1 · v, ...).
float4 float4x4_mul_float4(const float4x4& m, float4 v);
float3 float3x3_mul_float3(const float3x3& m, float3 v);

float4x4 float4x4_transpose(const float4x4& m);
float3x3 float3x3_transpose(const float3x3& m);

// Cofactor expansion along row 0.
float float4x4_determinant(const float4x4& m);
float float3x3_determinant(const float3x3& m);

// Adjugate over determinant. Only an exactly zero determinant is treated as
// singular (every element 0); nearly singular matrices are still inverted.
float4x4 float4x4_inverse(const float4x4& m);
// Adjugate over determinant; |determinant| below 2^-24 gives the zero matrix.
float3x3 float3x3_inverse(const float3x3& m);

inline float4x4 operator*(const float4x4& a, const float4x4& b) { return float4x4_mul(a, b); }
inline float3x3 operator*(const float3x3& a, const float3x3& b) { return float3x3_mul(a, b); }
inline float4 operator*(float4 v, const float4x4& m) { return float4_mul_float4x4(v, m); }
inline float3 operator*(float3 v, const float3x3& m) { return float3_mul_float3x3(v, m); }

}  // namespace vorn
