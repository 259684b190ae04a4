/*
 * Every function is a free function taking its vectors by value. The compound assignments reuse
 * the binary operators, length is built on dot, normalize on length, and the vector comparisons on
 * nearly_equal. Only normalize checks for a zero divisor; the other divisions follow IEEE float
 * rules, so dividing by zero gives infinities or NaN.
 */
#pragma once
// Component-wise arithmetic, dot and cross products, lengths and tolerance
// comparisons on the small vector types. Everything is single precision and
// evaluated in the order written, so results are the same in every build.

#include <cmath>

#include "core/math_types.h"

namespace vorn {

// ---- float2 ----
constexpr float2 operator+(float2 a, float2 b) { return {a.x + b.x, a.y + b.y}; }
constexpr float2 operator-(float2 a, float2 b) { return {a.x - b.x, a.y - b.y}; }
// A product of two vectors is component-wise, not a dot product: (1, 2) * (3, 4) = (3, 8).
constexpr float2 operator*(float2 a, float2 b) { return {a.x * b.x, a.y * b.y}; }
constexpr float2 operator/(float2 a, float2 b) { return {a.x / b.x, a.y / b.y}; }
// A scalar may stand on either side of *, but only on the right of /.
constexpr float2 operator*(float2 a, float s) { return {a.x * s, a.y * s}; }
constexpr float2 operator*(float s, float2 a) { return {s * a.x, s * a.y}; }
constexpr float2 operator/(float2 a, float s) { return {a.x / s, a.y / s}; }
constexpr float2 operator-(float2 a) { return {-a.x, -a.y}; }

// ---- float3 ----
constexpr float3 operator+(float3 a, float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr float3 operator-(float3 a, float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr float3 operator*(float3 a, float3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr float3 operator/(float3 a, float3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
constexpr float3 operator*(float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr float3 operator*(float s, float3 a) { return {s * a.x, s * a.y, s * a.z}; }
constexpr float3 operator/(float3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
constexpr float3 operator-(float3 a) { return {-a.x, -a.y, -a.z}; }

// ---- float4 ----
constexpr float4 operator+(float4 a, float4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
constexpr float4 operator-(float4 a, float4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
constexpr float4 operator*(float4 a, float4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
constexpr float4 operator/(float4 a, float4 b) { return {a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w}; }
constexpr float4 operator*(float4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
constexpr float4 operator*(float s, float4 a) { return {s * a.x, s * a.y, s * a.z, s * a.w}; }
constexpr float4 operator/(float4 a, float s) { return {a.x / s, a.y / s, a.z / s, a.w / s}; }
constexpr float4 operator-(float4 a) { return {-a.x, -a.y, -a.z, -a.w}; }

// The compound forms return the updated left operand. They exist only for +, − and scalar *.
constexpr float2& operator+=(float2& a, float2 b) { return a = a + b; }
constexpr float2& operator-=(float2& a, float2 b) { return a = a - b; }
constexpr float2& operator*=(float2& a, float s) { return a = a * s; }
constexpr float3& operator+=(float3& a, float3 b) { return a = a + b; }
constexpr float3& operator-=(float3& a, float3 b) { return a = a - b; }
constexpr float3& operator*=(float3& a, float s) { return a = a * s; }
constexpr float4& operator+=(float4& a, float4 b) { return a = a + b; }
constexpr float4& operator-=(float4& a, float4 b) { return a = a - b; }
constexpr float4& operator*=(float4& a, float s) { return a = a * s; }

// ---- products and lengths ----
constexpr float dot(float2 a, float2 b) { return a.x * b.x + a.y * b.y; }
// dot((1, 2, 3), (4, 5, 6)) = 4 + 10 + 18 = 32.
constexpr float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr float dot(float4 a, float4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// Right-handed: cross((1, 0, 0), (0, 1, 0)) = (0, 0, 1), and swapping the arguments negates the
// result.
constexpr float3 cross(float3 a, float3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

inline float length(float2 v) { return std::sqrt(dot(v, v)); }
// The squared sum overflows to infinity once a component exceeds about 1.8e19, even though the
// true length would fit in a float.
inline float length(float3 v) { return std::sqrt(dot(v, v)); }
inline float length(float4 v) { return std::sqrt(dot(v, v)); }

// A zero-length vector normalises to the zero vector rather than to NaNs.
inline float2 normalize(float2 v) {
    float len = length(v);
    return len > 0.0f ? v / len : float2{};
}
inline float3 normalize(float3 v) {
    // A NaN length also fails len > 0.0f, so a NaN vector comes back as zero. (3, 4, 0) normalises
    // to (0.6, 0.8, 0).
    float len = length(v);
    return len > 0.0f ? v / len : float3{};
}
inline float4 normalize(float4 v) {
    float len = length(v);
    return len > 0.0f ? v / len : float4{};
}

// ---- tolerance comparisons ----
inline bool nearly_equal(float a, float b, float epsilon) { return std::fabs(a - b) <= epsilon; }

inline bool float2_nearly_equal(float2 a, float2 b, float epsilon) {
    // The tolerance is absolute, not relative, and inclusive, so epsilon 0 demands exact equality.
    // NaN components never compare equal.
    return nearly_equal(a.x, b.x, epsilon) && nearly_equal(a.y, b.y, epsilon);
}
inline bool float3_nearly_equal(float3 a, float3 b, float epsilon) {
    return nearly_equal(a.x, b.x, epsilon) && nearly_equal(a.y, b.y, epsilon) && nearly_equal(a.z, b.z, epsilon);
}
inline bool float4_nearly_equal(float4 a, float4 b, float epsilon) {
    return nearly_equal(a.x, b.x, epsilon) && nearly_equal(a.y, b.y, epsilon) && nearly_equal(a.z, b.z, epsilon) &&
           nearly_equal(a.w, b.w, epsilon);
}
// Strict form: every component differs by less than epsilon.
inline bool float4_within_epsilon(float4 a, float4 b, float epsilon) {
    // With the strict < test, epsilon 0 always gives false.
    return std::fabs(a.x - b.x) < epsilon && std::fabs(a.y - b.y) < epsilon && std::fabs(a.z - b.z) < epsilon &&
           std::fabs(a.w - b.w) < epsilon;
}

}  // namespace vorn
