// What the visibility pass writes, for the passes that read it (the fast
// path tracer, the denoiser, picking), with a C++ twin of every decoder.
//
// Visibility ("_VBufferTexture", R32_UINT, cleared to kVisibilityNone):
// the meshlet instance (its index in "_InstanceBuffer") shifted left by 6,
// or'ed with the triangle's index within the meshlet (0-63). Instance
// 0x3FFFFFF with triangle 63 would read as no geometry; scenes stay far below
// that many meshlet instances.
//
// G-buffer 0 ("_GBuffer0Texture", R32G32_UINT, not cleared: read it only
// where the visibility is not kVisibilityNone):
//   x  the world-space shading normal (the vertex normal, normal-mapped,
//      on a back face turned by the material's normal mode), octahedral,
//      two 16-bit snorm values, u in the low half;
//   y  the linear albedo (material factor times texture) as unorm8 red,
//      green, blue in bytes 0-2 and the perceptual roughness in byte 3.
// G-buffer 1 ("_GBuffer1Texture", R32_UINT, not cleared): the world-space
// geometric normal of the triangle, turned towards the camera on a back
// face, octahedral like G-buffer 0's x.
//
// The multisample resolve writes the single-sampled G-buffer 0 of the
// nearest covered sample (0 where no sample is covered) and the coverage
// image (RG8_UNORM): red the fraction of the pixel's samples that geometry
// covers, green the fraction of the covered samples whose G-buffer 0 equals
// the one resolved (1 inside a surface, less where surfaces meet).

#ifndef VORN_SHADERS_SHARED_VISIBILITY_SHARED_H
#define VORN_SHADERS_SHARED_VISIBILITY_SHARED_H

#include "shaders/shared/gpu_maths.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kVisibilityNone) = 0xFFFFFFFFu;
VORN_GPU_CONSTANT(uint, kVisibilityTriangleBits) = 6u;
VORN_GPU_CONSTANT(uint, kVisibilityTriangleMask) = 63u;

VORN_GPU_FUNCTION uint visibility_encode(uint instance, uint triangle) {
    return (instance << kVisibilityTriangleBits) | (triangle & kVisibilityTriangleMask);
}
VORN_GPU_FUNCTION uint visibility_instance(uint visibility) { return visibility >> kVisibilityTriangleBits; }
VORN_GPU_FUNCTION uint visibility_triangle(uint visibility) { return visibility & kVisibilityTriangleMask; }

// A value in [-1, 1] as a 16-bit snorm, and back.
VORN_GPU_FUNCTION uint gbuffer_snorm16(float x) { return uint(int(floor(clamp(x, -1.0f, 1.0f) * 32767.0f + 0.5f))) & 0xFFFFu; }
VORN_GPU_FUNCTION float gbuffer_from_snorm16(uint bits) {
    return max(float(int(bits << 16u) >> 16) / 32767.0f, -1.0f);
}

// A unit vector on the octahedron, folded below z = 0.
VORN_GPU_FUNCTION uint gbuffer_encode_direction(float x, float y, float z) {
    float l1 = abs(x) + abs(y) + abs(z);
    if (l1 <= 0.0f) return 0u;
    float u = x / l1;
    float v = y / l1;
    if (z < 0.0f) {
        float foldedU = (1.0f - abs(v)) * (u >= 0.0f ? 1.0f : -1.0f);
        float foldedV = (1.0f - abs(u)) * (v >= 0.0f ? 1.0f : -1.0f);
        u = foldedU;
        v = foldedV;
    }
    return gbuffer_snorm16(u) | (gbuffer_snorm16(v) << 16u);
}

// The unit vector of an encoded direction (0 encodes +z).
VORN_GPU_FUNCTION float3 gbuffer_decode_direction(uint bits) {
    float u = gbuffer_from_snorm16(bits & 0xFFFFu);
    float v = gbuffer_from_snorm16(bits >> 16u);
    float z = 1.0f - abs(u) - abs(v);
    if (z < 0.0f) {
        float unfoldedU = (1.0f - abs(v)) * (u >= 0.0f ? 1.0f : -1.0f);
        float unfoldedV = (1.0f - abs(u)) * (v >= 0.0f ? 1.0f : -1.0f);
        u = unfoldedU;
        v = unfoldedV;
    }
    float norm = sqrt(u * u + v * v + z * z);
    return float3(u / norm, v / norm, z / norm);
}

VORN_GPU_FUNCTION uint gbuffer_unorm8(float x) { return uint(floor(clamp(x, 0.0f, 1.0f) * 255.0f + 0.5f)); }

VORN_GPU_FUNCTION uint gbuffer_encode_albedo_roughness(float r, float g, float b, float roughness) {
    return gbuffer_unorm8(r) | (gbuffer_unorm8(g) << 8u) | (gbuffer_unorm8(b) << 16u) | (gbuffer_unorm8(roughness) << 24u);
}
// Red, green, blue, roughness.
VORN_GPU_FUNCTION float4 gbuffer_decode_albedo_roughness(uint bits) {
    return float4(float(bits & 0xFFu) / 255.0f, float((bits >> 8u) & 0xFFu) / 255.0f, float((bits >> 16u) & 0xFFu) / 255.0f,
                  float(bits >> 24u) / 255.0f);
}

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_VISIBILITY_SHARED_H
