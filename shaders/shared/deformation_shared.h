// The rendering scene's deformation chain: what the connectivity and
// deformation shaders (built-in 14 to 19) pass between them.
//
// Connectivity: eight words per vertex, the triangles that use it, each as
// (instance * 64 + triangle within the meshlet) << 2 | the vertex's corner
// (0-2), in ascending order, empty slots all ones. A vertex used by more than
// eight triangles keeps the eight smallest entries (the triangles earliest in
// its mesh): its normal and tangent then average those eight. The face
// counter holds every vertex's full triangle count.
//
// Deformation data: eight words per triangle slot, at (instance * 64 +
// triangle): the unit face normal, the three corner angles (the angle-weighted
// normal's weights) and the triangle's texture-space tangent as halves (x, y
// in one word, z in the next). A degenerate triangle writes zeros and so
// counts for nothing; a vertex whose corners weigh nothing takes the first
// of its triangles' normals, and one whose triangles' normals cancel out
// gets (0, 0, 0), as on the CPU.
//
// Indirect arguments: two dispatches of (x, 1, 1): words 0-2 the vertex
// update (one group per scheduled 128-vertex block), words 3-5 the
// deformation apply (one group per scheduled meshlet instance), then how
// many blocks (word 6) and instances (word 7) are scheduled. A dispatch
// has no more groups than the device takes (the schedule's push constant):
// past that its groups stride over the scheduled blocks or instances.
#ifndef VORN_SHADERS_SHARED_DEFORMATION_SHARED_H
#define VORN_SHADERS_SHARED_DEFORMATION_SHARED_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

VORN_GPU_CONSTANT(uint, kConnectivitySlots) = 8u;
VORN_GPU_CONSTANT(uint, kConnectivityEmpty) = 0xFFFFFFFFu;
VORN_GPU_CONSTANT(uint, kDeformationWords) = 8u;
VORN_GPU_CONSTANT(uint, kDeformationNormal) = 0u;
VORN_GPU_CONSTANT(uint, kDeformationAngles) = 3u;
VORN_GPU_CONSTANT(uint, kDeformationTangent) = 6u;
VORN_GPU_CONSTANT(uint, kDeformationArgsVertexUpdate) = 0u;
VORN_GPU_CONSTANT(uint, kDeformationArgsApply) = 3u;
VORN_GPU_CONSTANT(uint, kDeformationScheduledBlocks) = 6u;
VORN_GPU_CONSTANT(uint, kDeformationScheduledInstances) = 7u;
VORN_GPU_CONSTANT(uint, kDeformationArgsBytes) = 32u;
// Threads per group.
VORN_GPU_CONSTANT(uint, kConnectivityClearGroup) = 128u;
VORN_GPU_CONSTANT(uint, kDeformationScheduleGroup) = 32u;
// A triangle whose edges' cross product, measured in its longest edge, is
// at most this long (2^-20) has no direction, as MeshAsset::compute_vertex_normals
// decides on the CPU (kDegenerateRatio).
VORN_GPU_CONSTANT(float, kDeformationDegenerateRatio) = 9.5367431640625e-7f;

// Push constants of shader 15: the entity's first meshlet instance and its
// meshlet count.
struct ConnectivityBuildConstants {
    uint firstInstance;
    uint meshletCount;
};
// Push constants of shader 17: the entities, and the most groups a
// dispatch may have along x on the device.
struct DeformationScheduleConstants {
    uint entityCount;
    uint maxGroups;
};

VORN_GPU_NAMESPACE_END

#endif  // VORN_SHADERS_SHARED_DEFORMATION_SHARED_H
