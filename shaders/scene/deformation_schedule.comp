#version 460
// Schedules the meshlet instances and the 128-vertex blocks of every
// deformable entity, and counts them into the indirect dispatches, whose
// groups stop at the device's group count. One thread per entity; dispatch
// ((entity count + 31) / 32, 1, 1), or as many groups as the device takes,
// whose threads then stride over the rest.

#include "shaders/shared/deformation_shared.h"

layout(local_size_x = 32) in;

#include "shaders/common/dispatch_stride.glsl"

layout(push_constant) uniform PushConstants {
    DeformationScheduleConstants constants;
} push;

layout(set = 0, binding = 0) readonly buffer _EntityBuffer { uint words[]; } entityBuffer;
layout(set = 0, binding = 1) buffer _IndirectArgsBufferRW { uint args[]; } indirect;
layout(set = 0, binding = 2) writeonly buffer _VertexScheduleBufferRW { uint blocks[]; } vertexSchedule;
layout(set = 0, binding = 3) writeonly buffer _InstanceScheduleBufferRW { uint instances[]; } instanceSchedule;

#define VORN_ENTITY_WORD(i) entityBuffer.words[i]
#include "shaders/shared/scene_records.h"

// Adds count to the scheduled total and returns where they start; the
// dispatch's groups grow with the total up to the device's count.
uint schedule(uint total, uint dispatch, uint count) {
    uint at = atomicAdd(indirect.args[total], count);
    atomicMax(indirect.args[dispatch], min(at + count, push.constants.maxGroups));
    return at;
}

void schedule_entity(uint e) {
    uint b = e * kGpuEntityWords;
    if (VORN_ENTITY_WORD(b + kGpuEntityDeformable) == 0u) return;
    uint meshlets = VORN_ENTITY_WORD(b + kGpuEntityMeshletCount);
    uint firstInstance = VORN_ENTITY_WORD(b + kGpuEntityFirstInstance);
    uint at = schedule(kDeformationScheduledInstances, kDeformationArgsApply, meshlets);
    for (uint k = 0u; k < meshlets; ++k) instanceSchedule.instances[at + k] = firstInstance + k;
    uint blocks = VORN_ENTITY_WORD(b + kGpuEntityBlockCount);
    uint firstBlock = VORN_ENTITY_WORD(b + kGpuEntityFirstBlock);
    at = schedule(kDeformationScheduledBlocks, kDeformationArgsVertexUpdate, blocks);
    for (uint k = 0u; k < blocks; ++k) vertexSchedule.blocks[at + k] = firstBlock + k;
}

void main() {
    for (uint e = gl_GlobalInvocationID.x; e < push.constants.entityCount; e += thread_stride()) schedule_entity(e);
}
