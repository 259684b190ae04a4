// The poses the interop shaders refuse. A position or rotation that is not
// finite, or a matrix built from them that is not, would reach the
// acceleration structures and the cameras: the slot keeps its last finite
// pose instead and is marked in "_PoseStatusRW" (interop_shared.h), for the
// host to report. Include after declaring that buffer as poseStatus.
#ifndef VORN_SHADERS_COMMON_POSE_STATUS_GLSL
#define VORN_SHADERS_COMMON_POSE_STATUS_GLSL

// On the bits: a compiler may take isnan and isinf for false.
bool is_finite(float x) { return (floatBitsToUint(x) & 0x7F800000u) != 0x7F800000u; }
bool is_finite(vec3 v) { return is_finite(v.x) && is_finite(v.y) && is_finite(v.z); }
bool is_finite(vec4 v) { return is_finite(v.xyz) && is_finite(v.w); }
bool is_finite(mat4 m) { return is_finite(m[0]) && is_finite(m[1]) && is_finite(m[2]) && is_finite(m[3]); }

void refuse_pose(uint i) {
    uint word = kPoseStatusFirstFlagWord + i / 32u;
    if (word >= uint(poseStatus.words.length())) return;
    atomicAdd(poseStatus.words[kPoseStatusCountWord], 1u);
    atomicOr(poseStatus.words[word], 1u << (i % 32u));
}

#endif  // VORN_SHADERS_COMMON_POSE_STATUS_GLSL
