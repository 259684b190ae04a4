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

// The camera ray through an NDC point (y as the raster convention negates
// it), in view space and not normalised, from the projection's two scales
// (its m[0][0] and m[1][1]) alone. Going back through the inverse
// view-projection instead subtracts nearly equal terms once far / near
// passes about 10^7 and loses the ray; the near and far planes play no part
// in a ray's direction.
VORN_GPU_FUNCTION float3 view_ray(float2 ndc, float2 scales) { return float3(ndc.x / scales.x, -ndc.y / scales.y, -1.0f); }

// The view depth a depth-buffer value stands for: the projection's depth
// f / (f - n) (1 - n / z) undone as 1 / z = (1 - d) / n + d / f, where
// 1 - d is exact over the range that matters, so no nearly equal terms are
// subtracted at any ratio of the planes. 0 gives the near plane, 1 the far.
VORN_GPU_FUNCTION float view_depth_of(float nearPlane, float farPlane, float depth) {
    return 1.0f / ((1.0f - depth) / nearPlane + depth / farPlane);
}

// The full-screen triangle of vertex 0, 1, 2 in NDC: (-1, -1), (-1, 3),
// (3, -1). It covers the viewport and is front-facing, so pipelines that
// cull back faces draw it. Its uv, (ndc + 1) / 2, is 0 on the top row.
VORN_GPU_FUNCTION float2 view_fullscreen_ndc(uint vertexIndex) {
    return float2(vertexIndex == 2u ? 3.0f : -1.0f, vertexIndex == 1u ? 3.0f : -1.0f);
}

VORN_GPU_NAMESPACE_END

#ifdef __cplusplus

namespace vorn::gpu {

// The world direction (not normalised) of the camera ray through an NDC
// point, from the camera record's rotation and projection. The rotation
// takes world to view as p * R, so a view direction goes back as R * v.
inline float3 view_ray_world(const float4x4& rotation, const float4x4& projection, float2 ndc) {
    const float3 v = view_ray(ndc, {projection[0].x, projection[1].y});
    const auto row = [&](int r) { return rotation[r].x * v.x + rotation[r].y * v.y + rotation[r].z * v.z; };
    return {row(0), row(1), row(2)};
}

}  // namespace vorn::gpu

#else  // GLSL

// The same from the matrices as decoded from the camera record (they apply
// as M * p, so R * v is v * M here).
float3 view_ray_world(mat4 rotation, mat4 projection, float2 ndc) {
    return (float4(view_ray(ndc, float2(projection[0][0], projection[1][1])), 0.0) * rotation).xyz;
}

#endif  // __cplusplus

#endif  // VORN_SHADERS_SHARED_VIEW_SHARED_H
