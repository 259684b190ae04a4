#version 460
// Writes the caller's rigid-body poses into the entities their slots drive:
// the entity record's world and inverse-world matrices (its scale kept) and
// its top-level instance's transform, which the refit that follows picks
// up. Unbound slots and entities the scene does not have are skipped, and
// a pose that is not finite is refused.

#include "shaders/shared/interop_shared.h"
#include "shaders/shared/transform_shared.h"

layout(local_size_x = 32) in;

#include "shaders/common/dispatch_stride.glsl"

layout(push_constant) uniform PushConstants {
    RigidUpdateConstants constants;
} push;

layout(set = 0, binding = 0) readonly buffer _IndirectionBuffer { uint entities[]; } indirection;
layout(set = 0, binding = 1) readonly buffer _RigidPositionBuffer { float values[]; } positions;
layout(set = 0, binding = 2) readonly buffer _RigidRotationBuffer { vec4 values[]; } rotations;
// VkAccelerationStructureInstanceKHR: a 3 x 4 row-major transform, then
// index, mask, flags and the bottom level's address; 16 words.
layout(set = 0, binding = 3) buffer _RTInstanceDataRW { uint words[]; } instances;
layout(set = 0, binding = 4) buffer _EntityBufferRW { uint words[]; } entityBuffer;
layout(set = 0, binding = 5) buffer _PoseStatusRW { uint words[]; } poseStatus;

#include "shaders/common/pose_status.glsl"

#define VORN_ENTITY_WORD(i) entityBuffer.words[i]
#include "shaders/shared/scene_records.h"

const uint kInstanceWords = 16u;

void store_rows(uint word, mat4 m) {
    // Column c of a GLSL matrix holds row c of the record's matrix.
    for (uint r = 0u; r < 4u; ++r)
        for (uint c = 0u; c < 4u; ++c) entityBuffer.words[word + 4u * r + c] = floatBitsToUint(m[r][c]);
}

void update_slot(uint slot) {
    if (slot >= indirection.entities.length() || 3u * slot + 2u >= uint(positions.values.length()) ||
        slot >= uint(rotations.values.length()))
        return;
    uint e = indirection.entities[slot];
    uint entityCount = min(uint(entityBuffer.words.length()) / kGpuEntityWords, uint(instances.words.length()) / kInstanceWords);
    if (e == kInteropUnbound || e >= entityCount) return;

    uint b = e * kGpuEntityWords;
    vec3 position = vec3(positions.values[3u * slot], positions.values[3u * slot + 1u], positions.values[3u * slot + 2u]);
    vec4 rotation = rotations.values[slot];
    vec3 scale = vec3(uintBitsToFloat(entityBuffer.words[b + kGpuEntityScale]), uintBitsToFloat(entityBuffer.words[b + kGpuEntityScale + 1u]),
                      uintBitsToFloat(entityBuffer.words[b + kGpuEntityScale + 2u]));
    // The record's rows as the columns of a GLSL matrix: scaled rotation
    // rows, then the translation.
    mat4 world = mat4(vec4(scale.x * quaternion_matrix_row(rotation, 0u), 0.0), vec4(scale.y * quaternion_matrix_row(rotation, 1u), 0.0),
                      vec4(scale.z * quaternion_matrix_row(rotation, 2u), 0.0), vec4(position, 1.0));
    if (!is_finite(position) || !is_finite(rotation) || !is_finite(world)) {
        refuse_pose(slot);
        return;
    }
    store_rows(b + kGpuEntityWorld, world);
    store_rows(b + kGpuEntityInverseWorld, inverse(world));

    uint t = e * kInstanceWords;
    for (uint r = 0u; r < 3u; ++r)
        for (uint c = 0u; c < 4u; ++c) instances.words[t + 4u * r + c] = floatBitsToUint(world[c][r]);
}

void main() {
    for (uint slot = gl_GlobalInvocationID.x; slot < push.constants.rigidCount; slot += thread_stride()) update_slot(slot);
}
