#version 460
// Schedules the meshlet instances and the 128-vertex blocks of every
// deformable entity, and counts them into the indirect dispatches. One thread
// per entity; dispatch ((entity count + 31) / 32, 1, 1).

#include "shaders/shared/deformation_shared.h"

layout(local_size_x = 32) in;

layout(push_constant) uniform PushConstants {
    DeformationScheduleConstants constants;
} push;

layout(set = 0, binding = 0) readonly buffer _EntityBuffer { uint words[]; } entityBuffer;
layout(set = 0, binding = 1) buffer _IndirectArgsBufferRW { uint args[]; } indirect;
layout(set = 0, binding = 2) writeonly buffer _VertexScheduleBufferRW { uint blocks[]; } vertexSchedule;
layout(set = 0, binding = 3) writeonly buffer _InstanceScheduleBufferRW { uint instances[]; } instanceSchedule;

#define VORN_ENTITY_WORD(i) entityBuffer.words[i]
#include "shaders/shared/scene_records.h"

void main() {
    uint e = gl_GlobalInvocationID.x;
    if (e >= push.constants.entityCount) return;
    uint b = e * kGpuEntityWords;
    if (VORN_ENTITY_WORD(b + kGpuEntityDeformable) == 0u) return;
    uint meshlets = VORN_ENTITY_WORD(b + kGpuEntityMeshletCount);
    uint firstInstance = VORN_ENTITY_WORD(b + kGpuEntityFirstInstance);
    uint at = atomicAdd(indirect.args[kDeformationArgsApply], meshlets);
    for (uint k = 0u; k < meshlets; ++k) instanceSchedule.instances[at + k] = firstInstance + k;
    uint blocks = VORN_ENTITY_WORD(b + kGpuEntityBlockCount);
    uint firstBlock = VORN_ENTITY_WORD(b + kGpuEntityFirstBlock);
    at = atomicAdd(indirect.args[kDeformationArgsVertexUpdate], blocks);
    for (uint k = 0u; k < blocks; ++k) vertexSchedule.blocks[at + k] = firstBlock + k;
}
