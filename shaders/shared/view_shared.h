// The raster convention of every pass that draws the scene or a full-screen
// triangle, and its C++ twin for the tests that predict where things land.
//
// A world point goes to clip space through the camera record: relative to
// the camera position, times the record's view-projection (rotation, then
// the right-handed projection that looks along -z and puts depth 0 at near
// and 1 at far), then with y negated. The viewport is (0, 0, camera width,
// camera height), its height positive, so NDC y = -1 is row 0: the view's up
// is the top of the image and a read-back's first row is the top row. The
// negation mirrors nothing a viewer sees, so a triangle wound
// counter-clockwise around the normal that points at the camera appears
// counter-clockwise on screen, which the pipelines' counter-clockwise front
// face makes front-facing.
//
// Pixel (x, y) of the camera image covers NDC ((2x / w - 1) .. (2(x+1) / w
// - 1)) and likewise in y, row 0 at NDC y = -1.

#ifndef VORN_SHADERS_SHARED_VIEW_SHARED_H
#define VORN_SHADERS_SHARED_VIEW_SHARED_H

#include "shaders/shared/gpu_maths.h"
#include "shaders/shared/gpu_shared.h"

#ifdef __cplusplus

#include "core/matrix.h"

namespace vorn::gpu {

using vorn::float3;

inline float4 view_clip_position(const float4x4& viewProjection, float3 cameraPosition, float3 world) {
    float4 clip = float4{world.x - cameraPosition.x, world.y - cameraPosition.y, world.z - cameraPosition.z, 1.0f} * viewProjection;
    clip.y = -clip.y;
    return clip;
}

}  // namespace vorn::gpu

#else  // GLSL

// viewProjection as decoded from the camera record (it applies as M * p).
float4 view_clip_position(mat4 viewProjection, float3 cameraPosition, float3 world) {
    float4 clip = viewProjection * float4(world - cameraPosition, 1.0);
    clip.y = -clip.y;
    return clip;
}

#endif  // __cplusplus

VORN_GPU_NAMESPACE_BEGIN

// Where an NDC point lands in the camera image, in pixels (pixel centres
// at + 0.5).
VORN_GPU_FUNCTION float2 view_ndc_to_pixel(float2 ndc, float2 size) {
    return float2((ndc.x + 1.0f) * 0.5f * size.x, (ndc.y + 1.0f) * 0.5f * size.y);
}

// How far apart in view depth two surfaces near view depth z must lie for
// the depth buffer (D32 float, the projection's depth f / (f - n) (1 - n / z)
// with near n and far f) to tell which is in front: kViewDepthUnits units in
// the last place of the depth there, for its rounding and the rasteriser's
// interpolation, over the rate at which the depth grows. A unit spans z^2
// over n times 2^-24: about 5 mm at 3 m with a near plane of 0.1 mm, 5 um
// with 10 cm.
VORN_GPU_CONSTANT(float, kViewDepthUnits) = 16.0f;

VORN_GPU_FUNCTION float view_depth_resolution(float nearPlane, float farPlane, float z) {
    z = max(z, nearPlane);
    float scale = farPlane / (farPlane - nearPlane);
    float depth = scale * (1.0f - nearPlane / z);
    float slope = scale * nearPlane / (z * z);
    // A unit in the last place of the depth: 2^-23 of the power of two at
    // or below it (its exponent bits alone).
    float unit = uintBitsToFloat(floatBitsToUint(max(depth, 1.0e-30f)) & 0x7F800000u) * (1.0f / 8388608.0f);
    return kViewDepthUnits * unit / slope;
}

// The full-screen triangle of vertex 0, 1, 2 in NDC: (-1, -1), (-1, 3),
// (3, -1). It covers the viewport and is front-facing, so pipelines that
// cull back faces draw it. Its uv, (ndc + 1) / 2, is 0 on the top row.
VORN_GPU_FUNCTION float2 view_fullscreen_ndc(uint vertexIndex) {
    return float2(vertexIndex == 2u ? 3.0f : -1.0f, vertexIndex == 1u ? 3.0f : -1.0f);
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_VIEW_SHARED_H
