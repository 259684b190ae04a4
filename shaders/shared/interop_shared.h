// What the interop shaders receive: the caller's poses and deformable
// meshes read straight from the buffers shared with CUDA (built-in 20-23),
// and the frame packed into tightly packed RGB8 rows (built-in 107, which
// the readback component uses too). Each record is the start of the
// shader's 64-byte push block.
//
// Shared buffers: rigid and camera positions as three floats, rotations as
// four (x, y, z, w), deformable vertices as three position and two UV
// floats, deformable triangles as three u32 relative to their object.
// Slot i of "_IndirectionBuffer" is the entity slot i drives, all ones
// when unbound.

#ifndef VORN_SHADERS_SHARED_INTEROP_SHARED_H
#define VORN_SHADERS_SHARED_INTEROP_SHARED_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kInteropGroupSize) = 32u;          // rigid bodies, cameras, vertices
VORN_GPU_CONSTANT(uint, kInteropTriangleGroupSize) = 64u;  // deformable triangles
VORN_GPU_CONSTANT(uint, kInteropUnbound) = 0xFFFFFFFFu;
VORN_GPU_CONSTANT(uint, kColorPackPixelsPerThread) = 4u;

// Shaders 20 and 23 mark the poses they refuse (not finite) in
// "_PoseStatusRW": its first word counts them, and bit i % 32 of word
// kPoseStatusFirstFlagWord + i / 32 marks slot or camera i.
VORN_GPU_CONSTANT(uint, kPoseStatusCountWord) = 0u;
VORN_GPU_CONSTANT(uint, kPoseStatusFirstFlagWord) = 1u;

// Shader 20: one thread per rigid slot.
struct RigidUpdateConstants {
    uint rigidCount;
};

// Shader 23: one thread per driven scene camera.
struct CameraUpdateConstants {
    uint cameraCount;
};

// Shaders 21 and 22, once per deformable object: one thread per vertex of
// the entity (21) and per triangle (22).
struct DeformableUpdateConstants {
    uint objectCount;
    uint vertexTotal;    // vertices in the shared buffers
    uint triangleTotal;  // triangles in the shared buffers
    uint entity;
    uint firstVertex;    // of the object in the shared buffers
    uint vertexCount;    // of the entity
    uint firstTriangle;
    uint triangleCount;
    uint activeTriangleCount;  // triangles past it are drawn as nothing
};
VORN_GPU_ASSERT_SIZE(DeformableUpdateConstants, 36);

// Shader 107: four pixels of the region per thread, three words of output.
struct ColorPackConstants {
    uint width;
    uint height;
    uint offsetX;
    uint offsetY;
    uint threadCount;  // (width * height + 3) / 4
};
VORN_GPU_ASSERT_SIZE(ColorPackConstants, 20);

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_INTEROP_SHARED_H
