#version 460
// Casts one ray query per element of "_RayBuffer" against "_RTAS". Ray r is
// two vec4: (origin, t max), (direction, 0). Element r of "_HitBuffer"
// receives (1, instance index, primitive index, t bits) for a hit and all
// zeros for a miss. 64 threads a group.
#extension GL_EXT_ray_query : require

layout(local_size_x = 64) in;

layout(push_constant) uniform PushConstants {
    uint count;
} push;

layout(set = 0, binding = 0) uniform accelerationStructureEXT _RTAS;
layout(set = 0, binding = 1) readonly buffer _RayBuffer { vec4 rays[]; } rayBuffer;
layout(set = 0, binding = 2) writeonly buffer _HitBuffer { uvec4 hits[]; } hitBuffer;

void main() {
    uint r = gl_GlobalInvocationID.x;
    if (r >= push.count) return;
    vec4 origin = rayBuffer.rays[2u * r];
    vec4 direction = rayBuffer.rays[2u * r + 1u];
    rayQueryEXT query;
    rayQueryInitializeEXT(query, _RTAS, gl_RayFlagsOpaqueEXT, 0xFF, origin.xyz, 0.0, direction.xyz, origin.w);
    while (rayQueryProceedEXT(query)) {
    }
    uvec4 hit = uvec4(0u);
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
        hit = uvec4(1u, uint(rayQueryGetIntersectionInstanceIdEXT(query, true)), uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true)),
                    floatBitsToUint(rayQueryGetIntersectionTEXT(query, true)));
    }
    hitBuffer.hits[r] = hit;
}
