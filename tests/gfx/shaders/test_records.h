// Records shared by the graphics tests and their shaders (C++ and GLSL).
#ifndef VORN_TESTS_GFX_SHADERS_TEST_RECORDS_H
#define VORN_TESTS_GFX_SHADERS_TEST_RECORDS_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

// fill_buffer.comp: "_FillCB", or the push constants of its push-constant
// build. Element i < count of "_OutputBuffer" becomes base + i * stride.
struct FillParams {
    uint count;
    uint base;
    uint stride;
    uint padding;
};
VORN_GPU_ASSERT_SIZE(FillParams, 16);

// triangle.vert: one element of "_VertexBuffer", indexed by the vertex index.
struct TestVertex {
    float4 position;  // clip space
    float4 colour;
};
VORN_GPU_ASSERT_SIZE(TestVertex, 32);

// triangle.vert and triangle.frag: "_DrawCB", declared by both stages.
struct DrawParams {
    float4 offset;  // added to every clip-space position
    float4 tint;    // multiplies every vertex colour
};
VORN_GPU_ASSERT_SIZE(DrawParams, 32);

// trace.rgen and ray_query.comp: "_RayCB". One ray per cell of a width x
// height grid spread over area (x min, y min, x max, y max) on the plane
// z = originZ, each cast towards +z up to tMax. Ray tracing takes the grid
// size from the launch size.
struct RayGridParams {
    float4 area;
    float originZ;
    float tMax;
    uint width;
    uint height;
};
VORN_GPU_ASSERT_SIZE(RayGridParams, 32);
VORN_GPU_ASSERT_OFFSET(RayGridParams, width, 24);

// One element of "_HitBuffer" per ray, at y * width + x.
struct RayHitRecord {
    uint primitive;  // index of the triangle hit + 1; 0 for a miss
    uint instance;   // the instance's custom index; 0 for a miss
    float distance;  // t of the hit; -1 for a miss
    uint padding;
};
VORN_GPU_ASSERT_SIZE(RayHitRecord, 16);

VORN_GPU_NAMESPACE_END

#endif  // VORN_TESTS_GFX_SHADERS_TEST_RECORDS_H
