#version 460
// Lists every triangle of one deformable entity at its three vertices (see
// deformation_shared.h). One group per meshlet instance of the entity, one
// thread per triangle; dispatch (meshlet count, 1, 1), or as many groups as
// the device takes, which then stride over the rest.

#include "shaders/shared/deformation_shared.h"

layout(local_size_x = 64) in;

layout(push_constant) uniform PushConstants {
    ConnectivityBuildConstants constants;
} push;

layout(set = 0, binding = 0) buffer _FaceCounterBufferRW { uint counts[]; } faceCounter;
layout(set = 0, binding = 1) readonly buffer _MeshletBuffer { uint indices[]; } meshlets;
layout(set = 0, binding = 2) readonly buffer _InstanceBuffer { uint words[]; } instanceBuffer;
layout(set = 0, binding = 3) buffer _ConnectivityBufferRW { uint words[]; } connectivity;

#define VORN_INSTANCE_WORD(i) instanceBuffer.words[i]
#include "shaders/shared/scene_records.h"

// Inserts an entry into the vertex's ascending list; each atomicMin keeps the
// smaller value in its slot and carries the larger one on, so whatever order
// the threads arrive in, the slots end with the smallest entries.
void insert(uint v, uint entry) {
    for (uint s = 0u; s < kConnectivitySlots; ++s) {
        uint previous = atomicMin(connectivity.words[v * kConnectivitySlots + s], entry);
        if (previous == kConnectivityEmpty) return;
        entry = max(previous, entry);
    }
}

void add_triangle(uint instance, uint triangle) {
    uint first = gpu_instance(instance).meshlet * kGpuMeshletIndices + triangle * 3u;
    uint3 corners = uint3(meshlets.indices[first], meshlets.indices[first + 1u], meshlets.indices[first + 2u]);
    // Reserved slots not (yet) filled are all zero: no triangle.
    if (corners.x == corners.y || corners.y == corners.z || corners.x == corners.z) return;
    uint vertexCount = uint(faceCounter.counts.length());
    if (corners.x >= vertexCount || corners.y >= vertexCount || corners.z >= vertexCount) return;
    uint id = (instance * kGpuMeshletTriangles + triangle) << 2;
    for (uint k = 0u; k < 3u; ++k) {
        atomicAdd(faceCounter.counts[corners[k]], 1u);
        insert(corners[k], id | k);
    }
}

void main() {
    // One group per meshlet instance of the entity, striding past the groups
    // the dispatch has.
    for (uint m = gl_WorkGroupID.x; m < push.constants.meshletCount; m += gl_NumWorkGroups.x)
        add_triangle(push.constants.firstInstance + m, gl_LocalInvocationID.x);
}
