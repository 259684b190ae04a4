#include "core/quaternion.h"

#include <algorithm>
#include <cmath>

#include "core/scalar.h"
#include "core/vector_math.h"

namespace vorn {

namespace {

// Single-precision π and its multiples, as the angle wrapping uses them.
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
// cos(π / 2) in single precision: the scalar part of a half turn.
constexpr float kCosHalfPi = -4.371139e-8f;

// Half a turn about an axis orthogonal to a: the basis vector of a's smallest
// component keeps the cross product long.
quaternion half_turn_from(float3 a) {
    const float ax = std::fabs(a.x), ay = std::fabs(a.y), az = std::fabs(a.z);
    uint32_t k;
    if (ax < ay)
        k = az <= ax ? 2 : 0;
    else
        k = az <= ay ? 2 : 1;
    float3 e{};
    e[k] = 1.0f;
    const float3 axis = normalize(cross(a, e));
    return {axis.x, axis.y, axis.z, kCosHalfPi};
}

// The angle in [−π/2, π/2) congruent to −x modulo π.
float wrap_half_turn_negated(float x) { return fmod_positive(kHalfPi - x, kPi) - kHalfPi; }
// The angle in [−π, π) congruent to −x modulo 2π.
float wrap_full_turn_negated(float x) { return fmod_positive(kPi - x, kTwoPi) - kPi; }

}  // namespace

quaternion quaternion_mul(const quaternion& a, const quaternion& b) {
    return {
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
        a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
}

float quaternion_dot(const quaternion& a, const quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

quaternion quaternion_normalize(const quaternion& q) {
    float len = std::sqrt(quaternion_dot(q, q));
    if (!(len > 0.0f)) return q;
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}

quaternion quaternion_conjugate(const quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

float3 quaternion_rotate(float3 v, const quaternion& q) {
    float3 u = q.xyz();
    float3 t = 2.0f * cross(u, v);
    return v + q.w * t + cross(u, t);
}

quaternion quaternion_slerp(const quaternion& a, const quaternion& b, float t) {
    const float d = quaternion_dot(a, b);
    float wa = 1.0f - t;
    float wb = t;
    if (!(d > 1.0f)) {
        // Below −1 the inputs are treated as exactly opposite. sin(π) is not 0
        // in single precision, so that case still takes the weighted form.
        const float omega = d < -1.0f ? std::acos(-1.0f) : std::acos(d);
        const float sinOmega = std::sin(omega);
        if (sinOmega != 0.0f) {
            wa = std::sin((1.0f - t) * omega) / sinOmega;
            wb = std::sin(t * omega) / sinOmega;
        }
    }
    return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}

quaternion quaternion_from_axis_angle(float3 axis, float angle) {
    const float s = std::sin(angle * 0.5f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)};
}

quaternion quaternion_rotation_x(float angle) { return {std::sin(angle * 0.5f), 0.0f, 0.0f, std::cos(angle * 0.5f)}; }
quaternion quaternion_rotation_y(float angle) { return {0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f)}; }
quaternion quaternion_rotation_z(float angle) { return {0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f)}; }

quaternion quaternion_from_axis_cos(float3 axis, float cosine, float sineFactor) {
    const float w = std::sqrt((cosine + 1.0f) * 0.5f);
    const float3 v = axis * sineFactor * std::sqrt(1.0f - w * w);
    return {v.x, v.y, v.z, w};
}

quaternion quaternion_from_to(float3 a, float3 b) {
    const float d = dot(a, b);
    if (d > 0.9999999f) return kQuaternionIdentity;
    if (d >= 0.0f) {
        const float3 axis = normalize(cross(a, b));
        const float w = std::sqrt((d + 1.0f) * 0.5f);
        const float3 v = axis * std::sqrt(1.0f - w * w);
        return {v.x, v.y, v.z, w};
    }
    // Obtuse angles. cross(a, b) = cross(a, a + b), and for nearly opposite
    // directions a + b is computed exactly, so the axis keeps its precision
    // where cross(a, b) would cancel to noise, or to zero while a · b still
    // rounds above the half-turn threshold. For the same reason the half
    // angle's cosine comes from the sine: (d + 1) / 2 cancels near a half turn.
    const float3 c = cross(a, a + b);
    const double cx = c.x, cy = c.y, cz = c.z;
    const double sine = std::sqrt(cx * cx + cy * cy + cz * cz);
    if (sine == 0.0) return half_turn_from(a);
    const double halfSine = std::sqrt((1.0 - double(d)) * 0.5);
    const double scale = halfSine / sine;
    return {float(cx * scale), float(cy * scale), float(cz * scale), float(sine / (2.0 * halfSine))};
}

quaternion quaternion_from_euler(float3 angles) {
    return quaternion_rotation_y(angles.y) * quaternion_rotation_x(angles.x) * quaternion_rotation_z(angles.z);
}

quaternion quaternion_from_euler_zyx(float3 angles) {
    return quaternion_rotation_z(angles.y) * quaternion_rotation_y(angles.x) * quaternion_rotation_x(angles.z);
}

float3 quaternion_to_euler_zyx(const quaternion& q) {
    const float aboutY = std::asin(std::clamp(2.0f * (q.w * q.y - q.z * q.x), -1.0f, 1.0f));
    const float aboutZ = std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
    const float aboutX = std::atan2(2.0f * (q.w * q.x + q.y * q.z), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
    return {aboutY, aboutZ, aboutX};
}

quaternion quaternion_from_spherical(float2 angles) {
    const float a = wrap_half_turn_negated(angles.x);
    const float b = wrap_full_turn_negated(angles.y);
    const float s1 = std::sin(a * 0.5f), c1 = std::cos(a * 0.5f);
    const float s2 = std::sin(b * 0.5f), c2 = std::cos(b * 0.5f);
    quaternion q = {c2 * s1, c1 * s2, s1 * s2, c1 * c2};
    // Keep the scalar part non-negative (cos(−π/2) is slightly negative in floats).
    if (c1 * c2 < 0.0f) q = {-q.x, -q.y, -q.z, -q.w};
    return q;
}

float2 quaternion_to_spherical(const quaternion& q) {
    return {wrap_half_turn_negated(2.0f * std::atan2(q.x, q.w)), wrap_full_turn_negated(2.0f * std::atan2(q.y, q.w))};
}

quaternion quaternion_project_spherical(const quaternion& q) { return quaternion_from_spherical(quaternion_to_spherical(q)); }

float3 quaternion_to_swing_twist(const quaternion& input) {
    quaternion q = quaternion_normalize(input);
    if (q.w < 0.0f) q = {-q.x, -q.y, -q.z, -q.w};
    const float2 angles = quaternion_to_spherical(q);
    const quaternion swing = quaternion_from_spherical(angles);
    const quaternion r = quaternion_conjugate(swing) * q;
    float rz = r.z, rw = r.w;
    if (rw < 0.0f) {
        rz = -rz;
        rw = -rw;
    }
    const float twist = fmod_positive(2.0f * std::atan2(rz, rw) + kPi, kTwoPi) - kPi;
    const float theta = fmod_positive(angles.x + kHalfPi, kPi) - kHalfPi;
    const float phi = fmod_positive(angles.y + kPi, kTwoPi) - kPi;
    return {theta, phi, twist};
}

float3x3 quaternion_to_float3x3(const quaternion& input) {
    const quaternion q = quaternion_normalize(input);
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return {
        float3{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w)},
        float3{2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w)},
        float3{2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y)},
    };
}

float3 quaternion_column_z(const quaternion& q) {
    const float3x3 m = quaternion_to_float3x3(q);
    return {m[0].z, m[1].z, m[2].z};
}

void quaternion_columns(const quaternion& q, float3& column0, float3& column1, float3& column2) {
    const float3x3 m = quaternion_to_float3x3(q);
    column0 = {m[0].x, m[1].x, m[2].x};
    column1 = {m[0].y, m[1].y, m[2].y};
    column2 = {m[0].z, m[1].z, m[2].z};
}

}  // namespace vorn
