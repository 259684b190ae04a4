#version 460
// The visibility pass of one batch (VORN_BATCH 0-3): which triangle of which
// meshlet instance covers the pixel and the two G-buffers
// (visibility_shared.h). Clipped batches discard what the alpha test cuts.

#include "meshlet_raster.glsl"
#include "shaders/shared/batch_shared.h"
#include "shaders/shared/visibility_shared.h"

#if VORN_BATCH < 2
layout(early_fragment_tests) in;
#endif

VORN_MESHLET_VARYINGS(in)

layout(location = 0) out uint outVisibility;
layout(location = 1) out uvec2 outGBuffer0;
layout(location = 2) out uint outGBuffer1;

uint encode(vec3 n) { return gbuffer_encode_direction(n.x, n.y, n.z); }

void main() {
    vec3 geometricNormal = meshlet_geometric_normal(vPositionU.xyz, gl_FrontFacing);
    GPUMaterial material = meshlet_material(vIds.x);
    MeshletSurface s = meshlet_surface(material, vNormalV.xyz, vTangent, vec2(vPositionU.w, vNormalV.w), geometricNormal, gl_FrontFacing);
#if VORN_BATCH >= 2
    if (s.albedo.a < material.cutOff) discard;
#endif
    outVisibility = visibility_encode(vIds.x, vIds.y);
    outGBuffer0 = uvec2(encode(s.shadingNormal), gbuffer_encode_albedo_roughness(s.albedo.r, s.albedo.g, s.albedo.b, s.roughness));
    outGBuffer1 = encode(gl_FrontFacing ? geometricNormal : -geometricNormal);
}
