#version 460
// One thread per splat: its depth key (splat_shared.h) and its index, and
// the drawn ones counted into the draw record, once per group.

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

void main() {
    if (gl_LocalInvocationIndex == 0u) groupDrawn = 0u;
    barrier();
    uint i = gl_GlobalInvocationID.x;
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
