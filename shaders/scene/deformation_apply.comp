#version 460
// Per triangle of every scheduled meshlet instance: the unit face normal, the
// corner angles and the texture-space tangent from the current positions and
// texture coordinates, as MeshAsset::compute_vertex_normals and
// evaluate_tangents work them out on the CPU. One group per scheduled
// instance, one thread per triangle; dispatched indirectly, with groups that
// stride over the scheduled instances past the device's group count.

#include "shaders/shared/deformation_shared.h"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) readonly buffer _ScheduleBuffer { uint instances[]; } schedule;
layout(set = 0, binding = 1) readonly buffer _InstanceBuffer { uint words[]; } instanceBuffer;
layout(set = 0, binding = 2) readonly buffer _MeshletBuffer { uint indices[]; } meshlets;
layout(set = 0, binding = 3) readonly buffer _VertexBuffer { uint words[]; } vertexBuffer;
layout(set = 0, binding = 4) writeonly buffer _DeformationBufferRW { uint words[]; } deformation;
layout(set = 0, binding = 5) readonly buffer _IndirectArgsBuffer { uint args[]; } indirect;

#define VORN_INSTANCE_WORD(i) instanceBuffer.words[i]
#define VORN_VERTEX_WORD(i) vertexBuffer.words[i]
#include "shaders/shared/scene_records.h"

float3 unit_or_zero(float3 v) {
    float len = length(v);
    return len > 0.0 ? v / len : float3(0.0);
}

// The angle at a; the cosine is clamped to [0, 1], so an obtuse corner
// weighs a right angle.
float corner_angle(float3 a, float3 b, float3 c) {
    return acos(clamp(dot(unit_or_zero(b - a), unit_or_zero(c - a)), 0.0, 1.0));
}

void write_record(uint slot, float3 normal, float3 angles, float3 tangent) {
    uint w = slot * kDeformationWords;
    for (uint k = 0u; k < 3u; ++k) {
        deformation.words[w + kDeformationNormal + k] = floatBitsToUint(normal[k]);
        deformation.words[w + kDeformationAngles + k] = floatBitsToUint(angles[k]);
    }
    deformation.words[w + kDeformationTangent] = packHalf2x16(tangent.xy);
    deformation.words[w + kDeformationTangent + 1u] = packHalf2x16(float2(tangent.z, 0.0));
}

void apply(uint instance, uint triangle) {
    uint slot = instance * kGpuMeshletTriangles + triangle;
    uint first = gpu_instance(instance).meshlet * kGpuMeshletIndices + triangle * 3u;
    uint3 corners = uint3(meshlets.indices[first], meshlets.indices[first + 1u], meshlets.indices[first + 2u]);
    uint vertexCount = uint(vertexBuffer.words.length()) / kGpuVertexWords;
    if (corners.x == corners.y || corners.y == corners.z || corners.x == corners.z || corners.x >= vertexCount ||
        corners.y >= vertexCount || corners.z >= vertexCount) {
        write_record(slot, float3(0.0), float3(0.0), float3(0.0));
        return;
    }
    GPUVertex v0 = gpu_vertex(corners.x);
    GPUVertex v1 = gpu_vertex(corners.y);
    GPUVertex v2 = gpu_vertex(corners.z);
    float3 e1 = v1.position - v0.position;
    float3 e2 = v2.position - v0.position;
    float3 e3 = v2.position - v1.position;
    // Measured in the triangle's own longest edge, as face_normal does.
    float longest = sqrt(max(dot(e1, e1), max(dot(e2, e2), dot(e3, e3))));
    float3 n = cross(e1 / longest, e2 / longest);
    float len = length(n);
    if (!(longest > 0.0) || isinf(longest) || !(len > kDeformationDegenerateRatio)) {
        write_record(slot, float3(0.0), float3(0.0), float3(0.0));
        return;
    }
    float3 angles = float3(corner_angle(v0.position, v1.position, v2.position), corner_angle(v1.position, v2.position, v0.position),
                           corner_angle(v2.position, v0.position, v1.position));

    // A plain sum of the triangles' tangents, as evaluate_tangents forms it,
    // kept inside the half range.
    float du1 = v1.uv.x - v0.uv.x, dv1 = v1.uv.y - v0.uv.y;
    float du2 = v2.uv.x - v0.uv.x, dv2 = v2.uv.y - v0.uv.y;
    float det = du1 * dv2 - du2 * dv1;
    float3 tangent = det != 0.0 ? clamp((e1 * dv2 - e2 * dv1) / det, float3(-65504.0), float3(65504.0)) : float3(0.0);
    write_record(slot, n / len, angles, tangent);
}

void main() {
    uint scheduled = indirect.args[kDeformationScheduledInstances];
    for (uint g = gl_WorkGroupID.x; g < scheduled; g += gl_NumWorkGroups.x) apply(schedule.instances[g], gl_LocalInvocationID.x);
}
