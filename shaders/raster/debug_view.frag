#version 460
// The debug view: one channel of the surface, chosen by "_GlobalCB"
// (debug_view_shared.h says what each shows).

#include "meshlet_raster.glsl"
#include "shaders/shared/debug_view_shared.h"

VORN_MESHLET_VARYINGS(in)

layout(location = 0) out vec4 outColor;

// A data value the sRGB target stores as itself.
vec3 data(vec3 value) {
    vec3 c = clamp(value, 0.0, 1.0);
    return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}
vec3 data(float value) { return data(vec3(value)); }
vec3 direction(vec3 n) { return data(n * 0.5 + 0.5); }

void main() {
    vec3 geometricNormal = meshlet_geometric_normal(vPositionU.xyz, gl_FrontFacing);
    vec2 uv = vec2(vPositionU.w, vNormalV.w);
    GPUMaterial material = meshlet_material(vIds.x);
    MeshletSurface s = meshlet_surface(material, vNormalV.xyz, vTangent, uv, geometricNormal, gl_FrontFacing);
    vec3 color;
    switch (globals.debugView) {
        case kDebugViewMeshlet: color = debug_hash_color(vIds.x); break;
        case kDebugViewTriangle: color = debug_hash_color(vIds.x * kGpuMeshletTriangles + vIds.y); break;
        case kDebugViewUVChecker: {
            vec2 checker = uv * material.uvScale;
            color = data(debug_checker(checker.x, checker.y));
            break;
        }
        case kDebugViewAlbedo: color = s.albedo.rgb; break;
        case kDebugViewAlpha: color = data(s.albedo.a); break;
        case kDebugViewCutoff:
            color = data((material.flags & kGpuMaterialClipped) == 0u ? 0.5 : (s.albedo.a >= material.cutOff ? 1.0 : 0.0));
            break;
        case kDebugViewGeoNormalWS: color = direction(geometricNormal); break;
        case kDebugViewInvGeoNormalWS: color = direction(-geometricNormal); break;
        case kDebugViewGeoTangentWS: color = direction(length(vTangent) > 0.0 ? normalize(vTangent) : vec3(0.0)); break;
        case kDebugViewNormalWS: color = direction(s.shadingNormal); break;
        case kDebugViewNormalTS: color = direction(s.tangentNormal); break;
        case kDebugViewAO: color = data(s.arm.r); break;
        case kDebugViewRoughness: color = data(s.roughness); break;
        case kDebugViewMetalness: color = data(s.metalness); break;
        case kDebugViewVertexColor: color = data(vColor.rgb); break;
        default: color = vec3(1.0, 0.0, 1.0); break;
    }
    outColor = vec4(color, 1.0);
}
