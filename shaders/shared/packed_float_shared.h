// Unbiased stores into B10G11R11 images. Their channels keep 6 (red,
// green) or 5 (blue) mantissa bits, and drivers may round a stored value
// either to the nearest representable one or towards zero; an estimate
// stored and read back again and again (the fast path tracer's running
// mean) would drift by up to half a step, or a whole one, per store.
// packed_float_round picks one of the two representable neighbours of a
// value at random, the upper one with the probability of the value's
// distance from the lower one in steps, so that the stored value is exact
// whatever the driver's rounding and its expectation is the value itself.

#ifndef VORN_SHADERS_SHARED_PACKED_FLOAT_SHARED_H
#define VORN_SHADERS_SHARED_PACKED_FLOAT_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(int, kPackedFloatMinExponent) = -14;
VORN_GPU_CONSTANT(int, kPackedFloatMaxExponent) = 15;

// A value of an unsigned float with the given mantissa bits, from u in
// [0, 1). Negative values and NaN give 0; values past the largest one give it.
VORN_GPU_FUNCTION float packed_float_round(float value, int mantissaBits, float u) {
    if (!(value > 0.0f)) return 0.0f;
    float largest = ldexp(2.0f - ldexp(1.0f, -mantissaBits), kPackedFloatMaxExponent);
    if (value >= largest) return largest;
    int exponent = max(int(floor(log2(value))), kPackedFloatMinExponent);
    // log2 may miss a power of two by a rounding step either way.
    if (value >= ldexp(1.0f, exponent + 1)) exponent += 1;
    if (value < ldexp(1.0f, exponent) && exponent > kPackedFloatMinExponent) exponent -= 1;
    float step = ldexp(1.0f, exponent - mantissaBits);
    float lower = floor(value / step) * step;
    return value - lower > u * step ? lower + step : lower;
}

// Red and green have 6 mantissa bits, blue 5; u gives each channel its own
// random number.
VORN_GPU_FUNCTION float3 packed_float_round_rgb(float3 value, float3 u) {
    return float3(packed_float_round(value.x, 6, u.x), packed_float_round(value.y, 6, u.y), packed_float_round(value.z, 5, u.z));
}

// Three random numbers in [0, 1) for a pixel and a salt (which store of
// which frame), from an integer hash: independent of the path samples.
VORN_GPU_FUNCTION uint packed_float_hash(uint x) {
    uint h = x;
    h ^= h >> 16u;
    h *= 0x7feb352du;
    h ^= h >> 15u;
    h *= 0x846ca68bu;
    h ^= h >> 16u;
    return h;
}

VORN_GPU_FUNCTION float3 packed_float_dither(uint2 pixel, uint salt) {
    uint h = packed_float_hash(pixel.x * 0x8da6b343u ^ pixel.y * 0xd8163841u ^ salt * 0xcb1ab31fu);
    float x = float(h >> 8u) * (1.0f / 16777216.0f);
    h = packed_float_hash(h);
    float y = float(h >> 8u) * (1.0f / 16777216.0f);
    h = packed_float_hash(h);
    return float3(x, y, float(h >> 8u) * (1.0f / 16777216.0f));
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_PACKED_FLOAT_SHARED_H
