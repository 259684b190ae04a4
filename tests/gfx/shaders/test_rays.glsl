// The ray grid shared by the ray-tracing and ray-query test shaders.
#ifndef VORN_TESTS_GFX_SHADERS_TEST_RAYS_GLSL
#define VORN_TESTS_GFX_SHADERS_TEST_RAYS_GLSL

#include "tests/gfx/shaders/test_records.h"

const float3 kTestRayDirection = float3(0.0, 0.0, 1.0);

float3 test_ray_origin(RayGridParams params, uint2 cell, uint2 gridSize) {
    float2 t = (float2(cell) + 0.5) / float2(gridSize);
    return float3(mix(params.area.xy, params.area.zw, t), params.originZ);
}

RayHitRecord test_miss_record() { return RayHitRecord(0u, 0u, -1.0, 0u); }

#endif  // VORN_TESTS_GFX_SHADERS_TEST_RAYS_GLSL
