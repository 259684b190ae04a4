// The per-camera constants every pass reads as "_GlobalCB": 48 bytes, written
// before each rendered camera. A shader declares the block with the record
// as its one member:
//
//   layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
//
// The viewport is the renderer's (the size of every target), not the
// camera's resolution: a camera smaller than the viewport draws into the
// top-left corner of the targets.

#ifndef VORN_SHADERS_SHARED_GLOBAL_CONSTANTS_H
#define VORN_SHADERS_SHARED_GLOBAL_CONSTANTS_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

struct GlobalConstants {
    // The camera record's slot in "_CameraBuffer": the camera index, or for
    // the main camera the scene's camera count (it sits after them).
    uint cameraSlot;
    uint lightCount;
    uint entityCount;
    uint instanceCount;  // meshlet instances
    uint globalFlags;
    uint debugView;      // the debug view's channel, debug_view_shared.h
    int envMapIndex;     // -1: no environment map
    uint reserved;
    // Width, height, 1 / width, 1 / height.
    float4 viewport;
};
VORN_GPU_ASSERT_SIZE(GlobalConstants, 48);
VORN_GPU_ASSERT_OFFSET(GlobalConstants, debugView, 20);
VORN_GPU_ASSERT_OFFSET(GlobalConstants, envMapIndex, 24);
VORN_GPU_ASSERT_OFFSET(GlobalConstants, viewport, 32);

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_GLOBAL_CONSTANTS_H
