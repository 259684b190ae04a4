// The voxel light field as the trace pass (shaders/light_field/) marches it,
// and how the composite merges the light-field image into the frame, once
// for GLSL and C++.
//
// Local space. The property record's world matrix ("_VoxelLightFieldPropertiesCB",
// scene_records.h) maps the light field's local space to world space; the
// octree's root cube is [-0.5, 0.5]^3 of local space, one grid extent on a
// side. A voxel at level L with integer coordinates (x, y, z) spans
// [-0.5 + x / 2^L, -0.5 + (x + 1) / 2^L] along x, and likewise along y and z.
// Corner k of a voxel sits at its (k >> 2 & 1, k >> 1 & 1, k & 1) corner.
//
// Corner values are densities: extinction per unit of the grid's own length
// (the blob's units, those of its extent), decoded as byte * valueStep +
// valueMin, a negative value taken as 0, and interpolated trilinearly inside
// the voxel. A ray's optical depth through a voxel is the integral of that
// density along the segment, lengths measured in grid units (local length
// * extent), so scaling the light field keeps its look. Along a straight
// line the trilinear density is a cubic, which Simpson's rule integrates
// exactly: lf_optical_depth.
//
// Colour of a voxel: sh_evaluate (sh_shared.h) of its 16 coefficients in the
// ray's unit direction in local space, clamped to [0, 1], times the tint.
//
// March, per pixel centre of the camera image: the camera ray from the near
// plane to what the depth buffer holds there (the far plane where it holds
// 1), taken into local space and clipped to the root cube. From the entry,
// each step finds the deepest node holding the point just past the current
// distance: an empty child slot is skipped to its cell's exit, a leaf adds
// its voxel up to the voxel's exit. Front to back, colour += T * (1 -
// exp(-tau)) * voxel colour and T *= exp(-tau); the march ends at the ray's
// end, when T falls under kLightFieldOpaque, or after kLightFieldMaxSteps
// cells. The pixel gets premultiplied (colour, 1 - T).
//
// Composite, premultiplied "over" the frame (lf the light-field image):
//   copy (81):  colour = lf.rgb + (1 - lf.a) * colour
//   blend (82): colour = lf.rgb + (1 - lf.a) * (c * colour + (1 - c) * background),
//               c the coverage image's red channel (the share of the pixel the
//               frame's geometry covers; colour holds that geometry, the
//               background image what lies behind it).

#ifndef VORN_SHADERS_SHARED_LIGHT_FIELD_SHARED_H
#define VORN_SHADERS_SHARED_LIGHT_FIELD_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(float, kLightFieldOpaque) = 1.0f / 1024.0f;
VORN_GPU_CONSTANT(uint, kLightFieldMaxSteps) = 1024u;
VORN_GPU_CONSTANT(uint, kLightFieldMaxDepth) = 16u;

// The composite's leading push words: the camera image's size.
struct LightFieldCompositeConstants {
    uint width;
    uint height;
    uint reserved[2];
};
VORN_GPU_ASSERT_SIZE(LightFieldCompositeConstants, 16);

// Corner k's density from the voxel's corner bytes (low word: corners 0-3).
VORN_GPU_FUNCTION float lf_corner_density(uint cornersLow, uint cornersHigh, uint k, float valueStep, float valueMin) {
    uint word = k < 4u ? cornersLow : cornersHigh;
    uint byte = (word >> (8u * (k & 3u))) & 0xFFu;
    return max(float(byte) * valueStep + valueMin, 0.0f);
}

// The trilinear density at f in [0, 1]^3 of the voxel, from its 8 corners.
VORN_GPU_FUNCTION float lf_trilinear(float c0, float c1, float c2, float c3, float c4, float c5, float c6, float c7, float3 f) {
    float x0 = mix(mix(c0, c1, f.z), mix(c2, c3, f.z), f.y);
    float x1 = mix(mix(c4, c5, f.z), mix(c6, c7, f.z), f.y);
    return mix(x0, x1, f.x);
}

// The integral of a cubic over a segment of the given length from its
// values at the start, the middle and the end.
VORN_GPU_FUNCTION float lf_optical_depth(float start, float middle, float end, float length) {
    return length * (start + 4.0f * middle + end) / 6.0f;
}

VORN_GPU_FUNCTION float3 lf_composite_copy(float4 lightField, float3 color) {
    return float3(lightField.x, lightField.y, lightField.z) + (1.0f - lightField.w) * color;
}

VORN_GPU_FUNCTION float3 lf_composite_blend(float4 lightField, float3 color, float coverage, float3 background) {
    return float3(lightField.x, lightField.y, lightField.z) + (1.0f - lightField.w) * (coverage * color + (1.0f - coverage) * background);
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_LIGHT_FIELD_SHARED_H
