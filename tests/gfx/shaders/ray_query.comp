#version 460
// The ray grid of trace.rgen, cast with ray queries from compute: 8 x 8
// threads a group, dispatch (width + 7) / 8 x (height + 7) / 8 groups.
#extension GL_EXT_ray_query : require

#include "tests/gfx/shaders/test_rays.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform accelerationStructureEXT _RTAS;
layout(set = 0, binding = 1) uniform VORN_CONSTANT_BUFFER(_RayCB) {
    RayGridParams params;
} rays;
layout(set = 0, binding = 2) buffer _HitBuffer {
    RayHitRecord hits[];
} hitBuffer;

void main() {
    uint2 cell = gl_GlobalInvocationID.xy;
    uint2 gridSize = uint2(rays.params.width, rays.params.height);
    if (cell.x >= gridSize.x || cell.y >= gridSize.y) return;

    rayQueryEXT query;
    rayQueryInitializeEXT(query, _RTAS, gl_RayFlagsOpaqueEXT, 0xFF, test_ray_origin(rays.params, cell, gridSize), 0.0, kTestRayDirection,
                          rays.params.tMax);
    while (rayQueryProceedEXT(query)) {
    }

    RayHitRecord record = test_miss_record();
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
        record.primitive = uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true)) + 1u;
        record.instance = uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true));
        record.distance = rayQueryGetIntersectionTEXT(query, true);
    }
    hitBuffer.hits[cell.y * gridSize.x + cell.x] = record;
}
