// The two scene queries: the first hit of a world-space ray (built-in 108)
// and the surface under a pixel of a camera (built-in 109), one thread
// each, answered in a 16-byte result.

#ifndef VORN_SHADERS_SHARED_PICKING_SHARED_H
#define VORN_SHADERS_SHARED_PICKING_SHARED_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kPickingMiss) = 0xFFFFFFFFu;

// "_RayCastResBufferRW".
struct PickingResult {
    float position[3];  // world space
    uint entity;        // kPickingMiss when nothing was hit
};
VORN_GPU_ASSERT_SIZE(PickingResult, 16);

// Shader 108.
struct RayQueryConstants {
    float origin[3];
    float direction[3];
    float2 range;  // minimum and maximum distance along the direction
};
VORN_GPU_ASSERT_SIZE(RayQueryConstants, 32);

// Shader 109: the camera index as the caller gave it (all ones for the
// main camera, the last record of "_CameraBuffer").
struct PixelQueryConstants {
    uint cameraIndex;
    uint pixelX;
    uint pixelY;
    uint reserved;
};
VORN_GPU_ASSERT_SIZE(PixelQueryConstants, 16);

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_PICKING_SHARED_H
