#version 460
// The angle-weighted normal and the tangent of every vertex of the scheduled
// 128-vertex blocks from the triangles its connectivity lists. A vertex no
// triangle with a direction uses keeps what it has. One group per scheduled block, one thread
// per vertex; dispatched indirectly, with groups that stride over the
// scheduled blocks past the device's group count.

#include "shaders/shared/deformation_shared.h"

layout(local_size_x = 128) in;

layout(set = 0, binding = 0) readonly buffer _ScheduleBuffer { uint blocks[]; } schedule;
layout(set = 0, binding = 1) readonly buffer _DeformationBuffer { uint words[]; } deformation;
layout(set = 0, binding = 2) readonly buffer _ConnectivityBuffer { uint words[]; } connectivity;
layout(set = 0, binding = 3) buffer _VertexBufferRW { uint words[]; } vertexBuffer;
layout(set = 0, binding = 4) readonly buffer _IndirectArgsBuffer { uint args[]; } indirect;

#include "shaders/shared/scene_records.h"

float3 unit_or_zero(float3 v) {
    float len = length(v);
    return len > 0.0 ? v / len : float3(0.0);
}

// The first tangent of the normal's orthonormal basis (core's
// orthonormal_basis, column 0), for vertices without a texture mapping.
float3 basis_tangent(float3 n) {
    float s = n.z >= 0.0 ? 1.0 : -1.0;
    float k = 1.0 / (s + n.z);
    return float3(s * n.x * n.x * k - 1.0, s * n.x * n.y * k, s * n.x);
}

void store3(uint word, float3 v) {
    for (uint k = 0u; k < 3u; ++k) vertexBuffer.words[word + k] = floatBitsToUint(v[k]);
}

void update_vertex(uint v) {
    float3 normalSum = float3(0.0);
    float weight = 0.0;
    float3 tangentSum = float3(0.0);
    float3 firstNormal = float3(0.0);
    for (uint s = 0u; s < kConnectivitySlots; ++s) {
        uint entry = connectivity.words[v * kConnectivitySlots + s];
        if (entry == kConnectivityEmpty) break;
        uint w = (entry >> 2) * kDeformationWords;
        uint corner = entry & 3u;
        float3 n = float3(uintBitsToFloat(deformation.words[w + kDeformationNormal]), uintBitsToFloat(deformation.words[w + kDeformationNormal + 1u]),
                          uintBitsToFloat(deformation.words[w + kDeformationNormal + 2u]));
        float angle = uintBitsToFloat(deformation.words[w + kDeformationAngles + corner]);
        normalSum += n * angle;
        weight += angle;
        if (firstNormal == float3(0.0)) firstNormal = n;
        tangentSum += float3(unpackHalf2x16(deformation.words[w + kDeformationTangent]),
                             unpackHalf2x16(deformation.words[w + kDeformationTangent + 1u]).x);
    }
    // Corners too sharp to weigh anything take the first triangle's normal;
    // normals that cancel out (the two sides of a sheet) leave (0, 0, 0), as
    // on the CPU, and each side is then shaded by its own face.
    float3 normal = weight > 0.0 ? unit_or_zero(normalSum / weight) : firstNormal;
    if (!(weight > 0.0) && normal == float3(0.0)) return;
    float3 tangent = length(tangentSum) == 0.0 ? basis_tangent(normal) : tangentSum;
    uint b = v * kGpuVertexWords;
    store3(b + kGpuVertexNormal, normal);
    store3(b + kGpuVertexTangent, unit_or_zero(tangent));
}

void main() {
    uint scheduled = indirect.args[kDeformationScheduledBlocks];
    for (uint g = gl_WorkGroupID.x; g < scheduled; g += gl_NumWorkGroups.x)
        update_vertex(schedule.blocks[g] * kGpuVertexBlock + gl_LocalInvocationID.x);
}
