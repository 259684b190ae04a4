// The channels of the debug view (the value of "_GlobalCB".debugView) and how
// each turns into a colour, with C++ twins of the encodings.
//
// The debug view writes into the renderer's sRGB output, which encodes what
// the shader writes. Colour channels (Albedo, and the hash colours of
// Meshlet and Triangle) are written as linear colours and so display as
// colours. Data channels are written so that the target stores the value
// itself: a stored byte is round(value * 255), whatever the sRGB encoding.
//
//   0  Meshlet         hash colour of the meshlet instance
//   1  Triangle        hash colour of (meshlet instance * 64 + triangle)
//   2  UVChecker       8 x 8 checker over the material's uv square: 0.75 on
//                      cells whose column + row is even, 0.25 on the others
//   3  Albedo          material albedo times the albedo texture (colour)
//   4  Alpha           the same albedo's alpha, grey
//   5  Cutoff          clipping materials: 1 where alpha >= cut-off, 0 where
//                      the alpha test discards; other materials 0.5
//   6  GeoNormalWS     world geometric normal of the triangle as wound,
//                      n * 0.5 + 0.5
//   7  InvGeoNormalWS  its opposite, -n * 0.5 + 0.5
//   8  GeoTangentWS    world vertex tangent, t * 0.5 + 0.5
//   9  NormalWS        world shading normal (normal-mapped), n * 0.5 + 0.5
//  10  NormalTS        the normal-map texel as a unit tangent-space vector,
//                      n * 0.5 + 0.5; (0.5, 0.5, 1) without a normal map
//  11  AO              occlusion of the ARM texture (red), 1 without
//  12  Roughness       perceptual roughness times the ARM texture's green
//  13  Metalness       metalness times the ARM texture's blue
//  14  VertexColor     the vertex colour's red, green and blue bytes
// Any other value draws magenta.

#ifndef VORN_SHADERS_SHARED_DEBUG_VIEW_SHARED_H
#define VORN_SHADERS_SHARED_DEBUG_VIEW_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kDebugViewMeshlet) = 0u;
VORN_GPU_CONSTANT(uint, kDebugViewTriangle) = 1u;
VORN_GPU_CONSTANT(uint, kDebugViewUVChecker) = 2u;
VORN_GPU_CONSTANT(uint, kDebugViewAlbedo) = 3u;
VORN_GPU_CONSTANT(uint, kDebugViewAlpha) = 4u;
VORN_GPU_CONSTANT(uint, kDebugViewCutoff) = 5u;
VORN_GPU_CONSTANT(uint, kDebugViewGeoNormalWS) = 6u;
VORN_GPU_CONSTANT(uint, kDebugViewInvGeoNormalWS) = 7u;
VORN_GPU_CONSTANT(uint, kDebugViewGeoTangentWS) = 8u;
VORN_GPU_CONSTANT(uint, kDebugViewNormalWS) = 9u;
VORN_GPU_CONSTANT(uint, kDebugViewNormalTS) = 10u;
VORN_GPU_CONSTANT(uint, kDebugViewAO) = 11u;
VORN_GPU_CONSTANT(uint, kDebugViewRoughness) = 12u;
VORN_GPU_CONSTANT(uint, kDebugViewMetalness) = 13u;
VORN_GPU_CONSTANT(uint, kDebugViewVertexColor) = 14u;
VORN_GPU_CONSTANT(uint, kDebugViewCount) = 15u;

VORN_GPU_FUNCTION uint debug_hash(uint value) {
    uint x = value;
    x ^= x >> 16u;
    x *= 0x7FEB352Du;
    x ^= x >> 15u;
    x *= 0x846CA68Bu;
    x ^= x >> 16u;
    return x;
}

// Offset so that instance 0 is not black.
VORN_GPU_FUNCTION float3 debug_hash_color(uint value) {
    uint h = debug_hash(value + 0x9E3779B9u);
    return float3(float(h & 0xFFu) / 255.0f, float((h >> 8u) & 0xFFu) / 255.0f, float((h >> 16u) & 0xFFu) / 255.0f);
}

VORN_GPU_FUNCTION float debug_checker(float u, float v) {
    int cells = int(floor(u * 8.0f)) + int(floor(v * 8.0f));
    return (cells & 1) == 0 ? 0.75f : 0.25f;
}

// A unit vector's component as a data value.
VORN_GPU_FUNCTION float debug_encode_component(float x) { return x * 0.5f + 0.5f; }

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_DEBUG_VIEW_SHARED_H
