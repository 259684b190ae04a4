#version 460
// Writes the caller's camera poses into the scene cameras' records: the
// position, the orientation as halves, and the matrices that depend on
// them, built from the stored halves as the CPU fill builds them. The
// projection, resolution and sensor fields stay. A pose that is not finite
// is refused and the camera keeps its last one.

#include "shaders/shared/interop_shared.h"

layout(local_size_x = 32) in;

#include "shaders/common/dispatch_stride.glsl"

layout(push_constant) uniform PushConstants {
    CameraUpdateConstants constants;
} push;

layout(set = 0, binding = 0) readonly buffer _CameraPositionBuffer { float values[]; } positions;
layout(set = 0, binding = 1) readonly buffer _CameraRotationBuffer { vec4 values[]; } rotations;
layout(set = 0, binding = 2) buffer _CameraBufferRW { uint words[]; } cameraBuffer;
layout(set = 0, binding = 3) buffer _PoseStatusRW { uint words[]; } poseStatus;

#include "shaders/common/pose_status.glsl"

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#include "shaders/shared/camera_record.h"

void store_rows(uint word, mat4 m) {
    for (uint r = 0u; r < 4u; ++r)
        for (uint c = 0u; c < 4u; ++c) cameraBuffer.words[word + 4u * r + c] = floatBitsToUint(m[r][c]);
}

void update_camera(uint i) {
    // The last record is the main camera's, which the caller does not drive.
    uint sceneCameras = uint(cameraBuffer.words.length()) / kGpuCameraWords;
    sceneCameras = sceneCameras > 0u ? sceneCameras - 1u : 0u;
    if (i >= sceneCameras || 3u * i + 2u >= uint(positions.values.length()) ||
        i >= uint(rotations.values.length()))
        return;

    uint b = i * kGpuCameraWords;
    vec3 position = vec3(positions.values[3u * i], positions.values[3u * i + 1u], positions.values[3u * i + 2u]);
    vec4 rotation = rotations.values[i];
    if (!is_finite(position) || !is_finite(rotation)) {
        refuse_pose(i);
        return;
    }
    // Scaled into the halves' range where it lies past it: the same rotation.
    float largest = max(max(abs(rotation.x), abs(rotation.y)), max(abs(rotation.z), abs(rotation.w)));
    if (largest > 65504.0) rotation /= largest;
    uint quaternionWords[2] = uint[2](packHalf2x16(rotation.xy), packHalf2x16(rotation.zw));
    vec4 stored = vec4(unpackHalf2x16(quaternionWords[0]), unpackHalf2x16(quaternionWords[1]));

    // Rows of the record's matrices as the columns of GLSL matrices.
    mat4 view = mat4(vec4(camera_view_rotation_row(stored, 0u), 0.0), vec4(camera_view_rotation_row(stored, 1u), 0.0),
                     vec4(camera_view_rotation_row(stored, 2u), 0.0), vec4(0.0, 0.0, 0.0, 1.0));
    mat4 projection = VORN_CAMERA_MAT4(b + kGpuCameraProjection);
    // Rotation first, then projection: for row vectors, their product in
    // that order; for these transposed forms, the reverse.
    mat4 viewProjection = projection * view;
    for (uint k = 0u; k < 3u; ++k) cameraBuffer.words[b + kGpuCameraPosition + k] = floatBitsToUint(position[k]);
    cameraBuffer.words[b + kGpuCameraQuaternion] = quaternionWords[0];
    cameraBuffer.words[b + kGpuCameraQuaternion + 1u] = quaternionWords[1];
    store_rows(b + kGpuCameraRotation, view);
    store_rows(b + kGpuCameraViewProjection, viewProjection);
    store_rows(b + kGpuCameraInverseViewProjection, inverse(viewProjection));
}

void main() {
    for (uint i = gl_GlobalInvocationID.x; i < push.constants.cameraCount; i += thread_stride()) update_camera(i);
}
