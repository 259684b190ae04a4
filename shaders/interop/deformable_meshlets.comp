#version 460
// Writes one deformable object's triangles into its entity's meshlets as
// global vertex indices. Triangles past the active count, and triangles
// naming a vertex the object does not have, become degenerate (all three
// corners the object's first vertex), which every pass draws as nothing.

#include "shaders/shared/interop_shared.h"

layout(local_size_x = 64) in;

#include "shaders/common/dispatch_stride.glsl"

layout(push_constant) uniform PushConstants {
    DeformableUpdateConstants constants;
} push;

layout(set = 0, binding = 0) readonly buffer _EntityBuffer { uint words[]; } entityBuffer;
layout(set = 0, binding = 1) readonly buffer _InstanceBuffer { uint words[]; } instanceBuffer;
layout(set = 0, binding = 2) readonly buffer _DeformableIndexBuffer { uint indices[]; } triangles;
layout(set = 0, binding = 3) buffer _MeshletBufferRW { uint indices[]; } meshlets;

#define VORN_ENTITY_WORD(i) entityBuffer.words[i]
#define VORN_INSTANCE_WORD(i) instanceBuffer.words[i]
#include "shaders/shared/scene_records.h"

void update_triangle(uint t) {
    DeformableUpdateConstants c = push.constants;
    uint source = c.firstTriangle + t;
    if (source >= c.triangleTotal || 3u * source + 2u >= uint(triangles.indices.length())) return;
    if (c.entity >= uint(entityBuffer.words.length()) / kGpuEntityWords) return;
    uint b = c.entity * kGpuEntityWords;
    uint meshletCount = entityBuffer.words[b + kGpuEntityMeshletCount];
    uint firstInstance = entityBuffer.words[b + kGpuEntityFirstInstance];
    if (entityBuffer.words[b + kGpuEntityDeformable] == 0u || t >= meshletCount * kGpuMeshletTriangles ||
        firstInstance >= uint(instanceBuffer.words.length()) / kGpuInstanceWords)
        return;
    uint first = gpu_instance(firstInstance).meshlet * kGpuMeshletIndices + 3u * t;
    if (first + 3u > uint(meshlets.indices.length())) return;

    uint base = entityBuffer.words[b + kGpuEntityFirstBlock] * kGpuVertexBlock;
    uint vertexCount = entityBuffer.words[b + kGpuEntityGeometry];
    uvec3 corners = uvec3(triangles.indices[3u * source], triangles.indices[3u * source + 1u], triangles.indices[3u * source + 2u]);
    bool drawn = t < c.activeTriangleCount && all(lessThan(corners, uvec3(vertexCount)));
    uvec3 global = drawn ? corners + base : uvec3(base);
    for (uint k = 0u; k < 3u; ++k) meshlets.indices[first + k] = global[k];
}

void main() {
    for (uint t = gl_GlobalInvocationID.x; t < push.constants.triangleCount; t += thread_stride()) update_triangle(t);
}
