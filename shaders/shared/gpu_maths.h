// The GLSL built-ins that shared maths uses, for its C++ side: in namespace
// vorn::gpu, under GLSL's names and on floats, so that a function written
// once (see gpu_shared.h) reads the same in both languages. GLSL has them
// already, so there this file adds nothing.
//
// Only single precision: sqrt(x) here never turns into the double overload,
// which would round differently from the shader.

#ifndef VORN_SHADERS_SHARED_GPU_MATHS_H
#define VORN_SHADERS_SHARED_GPU_MATHS_H

#include "shaders/shared/gpu_shared.h"

#ifdef __cplusplus

#include <bit>
#include <cmath>
#include <cstring>

#include "core/vector_math.h"

namespace vorn::gpu {

using vorn::float3;
using vorn::uint3;

inline float sqrt(float x) { return std::sqrt(x); }
inline float abs(float x) { return std::fabs(x); }
inline float floor(float x) { return std::floor(x); }
inline float ceil(float x) { return std::ceil(x); }
inline float min(float a, float b) { return b < a ? b : a; }
inline float max(float a, float b) { return a < b ? b : a; }
inline uint min(uint a, uint b) { return b < a ? b : a; }
inline uint max(uint a, uint b) { return a < b ? b : a; }
inline int max(int a, int b) { return a < b ? b : a; }
inline float ldexp(float x, int exponent) { return std::ldexp(x, exponent); }
inline float clamp(float x, float low, float high) { return min(max(x, low), high); }
inline float sin(float x) { return std::sin(x); }
inline float cos(float x) { return std::cos(x); }
inline float atan(float x) { return std::atan(x); }
inline float atan(float y, float x) { return std::atan2(y, x); }
inline float acos(float x) { return std::acos(x); }
inline float log2(float x) { return std::log2(x); }
inline bool isnan(float x) { return std::isnan(x); }
inline bool isinf(float x) { return std::isinf(x); }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline float pow(float x, float y) { return std::pow(x, y); }
inline float exp2(float x) { return std::exp2(x); }
inline float tan(float x) { return std::tan(x); }
// The component-wise forms of vec3.
inline float3 mix(float3 a, float3 b, float t) { return a + (b - a) * t; }
inline float3 min(float3 a, float3 b) { return {min(a.x, b.x), min(a.y, b.y), min(a.z, b.z)}; }
inline float3 max(float3 a, float3 b) { return {max(a.x, b.x), max(a.y, b.y), max(a.z, b.z)}; }
inline float3 clamp(float3 x, float low, float high) { return {clamp(x.x, low, high), clamp(x.y, low, high), clamp(x.z, low, high)}; }
inline int bitCount(uint x) { return std::popcount(x); }
inline float uintBitsToFloat(uint bits) {
    float x;
    std::memcpy(&x, &bits, 4);
    return x;
}
inline uint floatBitsToUint(float x) {
    uint bits;
    std::memcpy(&bits, &x, 4);
    return bits;
}

}  // namespace vorn::gpu

#endif  // __cplusplus

#endif  // VORN_SHADERS_SHARED_GPU_MATHS_H
