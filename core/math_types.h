#pragma once
// The engine's small vectors, quaternion and matrices. They are plain,
// trivially copyable aggregates with no padding, so they can sit in GPU
// records, binary blobs and Python buffers byte for byte: `float3` is exactly
// three floats and an array of them has a stride of twelve bytes. A default
// vector or matrix is all zeros; a default quaternion is the identity.
//
// Matrices are row-major and used with row vectors: p' = p · M, the
// translation of an affine matrix lives in row 3 and A · B applies A first.

#include <cstdint>
#include <type_traits>

namespace vorn {

struct float2 {
    float x = 0.0f, y = 0.0f;

    constexpr bool operator==(const float2&) const = default;

    constexpr float& operator[](uint32_t i) { return i == 0 ? x : y; }
    constexpr float operator[](uint32_t i) const { return i == 0 ? x : y; }
};

struct float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr bool operator==(const float3&) const = default;

    constexpr float& operator[](uint32_t i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr float operator[](uint32_t i) const { return i == 0 ? x : i == 1 ? y : z; }
};

// Also the RGBA colour form: x = R, y = G, z = B, w = A.
struct float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr bool operator==(const float4&) const = default;

    constexpr float& operator[](uint32_t i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr float operator[](uint32_t i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr float3 xyz() const { return {x, y, z}; }
};

struct uint2 {
    uint32_t x = 0, y = 0;

    constexpr bool operator==(const uint2&) const = default;
};

struct uint3 {
    uint32_t x = 0, y = 0, z = 0;

    constexpr bool operator==(const uint3&) const = default;
};

struct uint4 {
    uint32_t x = 0, y = 0, z = 0, w = 0;

    constexpr bool operator==(const uint4&) const = default;
};

// w is the scalar part; the default (0, 0, 0, 1) is the identity rotation.
struct quaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    constexpr bool operator==(const quaternion&) const = default;

    constexpr float3 xyz() const { return {x, y, z}; }
};

// Three rows; `float3x3{row0, row1, row2}` builds one from its rows.
struct float3x3 {
    float3 rows[3];

    constexpr bool operator==(const float3x3&) const = default;

    constexpr float3& operator[](uint32_t i) { return rows[i]; }
    constexpr const float3& operator[](uint32_t i) const { return rows[i]; }
};

// Four rows; `float4x4{row0, row1, row2, row3}` builds one from its rows.
struct float4x4 {
    float4 rows[4];

    constexpr bool operator==(const float4x4&) const = default;

    constexpr float4& operator[](uint32_t i) { return rows[i]; }
    constexpr const float4& operator[](uint32_t i) const { return rows[i]; }
};

inline constexpr quaternion kQuaternionIdentity = {0.0f, 0.0f, 0.0f, 1.0f};

static_assert(std::is_trivially_copyable_v<float3> && std::is_standard_layout_v<float3>);
static_assert(std::is_trivially_copyable_v<quaternion> && std::is_trivially_copyable_v<float4x4>);
static_assert(sizeof(float2) == 8 && alignof(float2) == 4);
static_assert(sizeof(float3) == 12 && alignof(float3) == 4);
static_assert(sizeof(float4) == 16 && alignof(float4) == 4);
static_assert(sizeof(uint2) == 8 && sizeof(uint3) == 12 && sizeof(uint4) == 16);
static_assert(sizeof(quaternion) == 16);
static_assert(sizeof(float3x3) == 36 && sizeof(float4x4) == 64);

}  // namespace vorn
