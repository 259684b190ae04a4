#pragma once
// Readable failure output and tolerance checks for the math types in tests.

#include <gtest/gtest.h>

#include <ostream>

#include "core/math_types.h"
#include "core/vector_math.h"

namespace vorn {

inline void PrintTo(const float2& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ")"; }
inline void PrintTo(const float3& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
inline void PrintTo(const float4& v, std::ostream* os) { *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")"; }
inline void PrintTo(const quaternion& q, std::ostream* os) {
    *os << "q(" << q.x << ", " << q.y << ", " << q.z << ", " << q.w << ")";
}
inline void PrintTo(const float3x3& m, std::ostream* os) {
    for (uint32_t i = 0; i < 3; ++i) PrintTo(m[i], os);
}
inline void PrintTo(const float4x4& m, std::ostream* os) {
    for (uint32_t i = 0; i < 4; ++i) PrintTo(m[i], os);
}

namespace test {

inline float4 as_float4(const quaternion& q) { return {q.x, q.y, q.z, q.w}; }

inline ::testing::AssertionResult near(float2 a, float2 b, float eps) {
    if (float2_nearly_equal(a, b, eps)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
}
inline ::testing::AssertionResult near(float3 a, float3 b, float eps) {
    if (float3_nearly_equal(a, b, eps)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
}
inline ::testing::AssertionResult near(float4 a, float4 b, float eps) {
    if (float4_nearly_equal(a, b, eps)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
}
inline ::testing::AssertionResult near(const quaternion& a, const quaternion& b, float eps) {
    if (float4_nearly_equal(as_float4(a), as_float4(b), eps)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
}
// The same rotation: q or −q.
inline ::testing::AssertionResult same_rotation(const quaternion& a, const quaternion& b, float eps) {
    float4 fa = as_float4(a), fb = as_float4(b);
    if (float4_nearly_equal(fa, fb, eps) || float4_nearly_equal(fa, -fb, eps)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
}
inline ::testing::AssertionResult near(const float4x4& a, const float4x4& b, float eps) {
    for (uint32_t i = 0; i < 4; ++i)
        if (!float4_nearly_equal(a[i], b[i], eps))
            return ::testing::AssertionFailure() << "row " << i << ": " << ::testing::PrintToString(a) << " vs "
                                                 << ::testing::PrintToString(b);
    return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult near(const float3x3& a, const float3x3& b, float eps) {
    for (uint32_t i = 0; i < 3; ++i)
        if (!float3_nearly_equal(a[i], b[i], eps))
            return ::testing::AssertionFailure() << "row " << i << ": " << ::testing::PrintToString(a) << " vs "
                                                 << ::testing::PrintToString(b);
    return ::testing::AssertionSuccess();
}

}  // namespace test
}  // namespace vorn
