#version 460
// Copies one deformable object's vertices from the shared buffers into its
// entity's vertex blocks: positions and texture coordinates; the
// deformation chain recomputes normals and tangents after. Threads past the
// object's vertices, the shared totals or an entity that is not deformable
// write nothing.

#include "shaders/shared/interop_shared.h"

layout(local_size_x = 32) in;

#include "shaders/common/dispatch_stride.glsl"

layout(push_constant) uniform PushConstants {
    DeformableUpdateConstants constants;
} push;

layout(set = 0, binding = 0) readonly buffer _DeformablePositionBuffer { float values[]; } positions;
layout(set = 0, binding = 1) readonly buffer _DeformableUVBuffer { float values[]; } uvs;
layout(set = 0, binding = 2) readonly buffer _EntityBuffer { uint words[]; } entityBuffer;
layout(set = 0, binding = 3) buffer _VertexBufferRW { uint words[]; } vertexBuffer;

#define VORN_ENTITY_WORD(i) entityBuffer.words[i]
#include "shaders/shared/scene_records.h"

void update_vertex(uint v) {
    DeformableUpdateConstants c = push.constants;
    uint source = c.firstVertex + v;
    if (source >= c.vertexTotal || 3u * source + 2u >= uint(positions.values.length()) ||
        2u * source + 1u >= uint(uvs.values.length()))
        return;
    if (c.entity >= uint(entityBuffer.words.length()) / kGpuEntityWords) return;
    uint b = c.entity * kGpuEntityWords;
    if (entityBuffer.words[b + kGpuEntityDeformable] == 0u || v >= entityBuffer.words[b + kGpuEntityGeometry]) return;
    uint vertex = entityBuffer.words[b + kGpuEntityFirstBlock] * kGpuVertexBlock + v;
    uint w = vertex * kGpuVertexWords;
    if (w + kGpuVertexWords > uint(vertexBuffer.words.length())) return;
    for (uint k = 0u; k < 3u; ++k) vertexBuffer.words[w + kGpuVertexPosition + k] = floatBitsToUint(positions.values[3u * source + k]);
    for (uint k = 0u; k < 2u; ++k) vertexBuffer.words[w + kGpuVertexUv + k] = floatBitsToUint(uvs.values[2u * source + k]);
}

void main() {
    for (uint v = gl_GlobalInvocationID.x; v < push.constants.vertexCount; v += thread_stride()) update_vertex(v);
}
