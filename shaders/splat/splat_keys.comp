#version 460
// One thread per splat: its depth key (splat_shared.h) and its index, and
// the drawn ones counted into the draw record, once per group of splats. A
// dispatch of fewer groups (the device's group count) strides over the rest.

#include "shaders/shared/splat_records.h"
#include "shaders/shared/splat_shared.h"

layout(local_size_x = kSplatKeyGroupSize) in;

layout(push_constant) uniform PushConstants {
    SplatConstants constants;
} push;

#include "shaders/splat/splat_camera.glsl"

layout(set = 0, binding = 2) readonly buffer _SplatDataBuffer { GaussianSplat splats[]; } splatData;
layout(set = 0, binding = 3) writeonly buffer _SplatDistanceBufferRW { uint keys[]; } splatKeys;
layout(set = 0, binding = 4) writeonly buffer _SplatIndexBufferRW { uint indices[]; } splatIndices;
layout(set = 0, binding = 5) buffer _IndirectBufferRW { uint words[]; } drawRecord;

shared uint groupDrawn;

// The splats of group `group`; lane 0 alone resets and reads the count, so
// the next group needs no barrier before it.
void key_group(uint group) {
    if (gl_LocalInvocationIndex == 0u) groupDrawn = 0u;
    barrier();
    uint i = group * kSplatKeyGroupSize + gl_LocalInvocationIndex;
    if (i < push.constants.splatCount) {
        GPUCamera camera = gpu_camera(globals.cameraSlot);
        vec3 centre = vec3(splatData.splats[i].position[0], splatData.splats[i].position[1], splatData.splats[i].position[2]);
        float depth = -splat_view_position(camera, centre).z;
        uint key = splat_key(depth, camera.nearPlane, camera.farPlane, splatData.splats[i].opacity);
        splatKeys.keys[i] = key;
        splatIndices.indices[i] = i;
        if (key != kSplatCulledKey) atomicAdd(groupDrawn, 1u);
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u && groupDrawn != 0u) atomicAdd(drawRecord.words[kSplatDrawInstanceCount], groupDrawn);
}

void main() {
    uint groups = (push.constants.splatCount + kSplatKeyGroupSize - 1u) / kSplatKeyGroupSize;
    for (uint group = gl_WorkGroupID.x; group < groups; group += gl_NumWorkGroups.x) key_group(group);
}
