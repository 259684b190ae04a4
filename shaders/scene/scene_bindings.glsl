// The scene's meshlet records as every pass that reads them binds them:
// the global constants, the camera records, the vertices, meshlets,
// instances, entities and materials, and the bindless textures and samplers
// their materials name, at bindings 0-8 of set 0, with the records'
// decoders (camera_record.h, scene_records.h). A shader that also decodes
// lights or environment lights declares their buffers and defines
// VORN_LIGHT_WORD or VORN_ENV_LIGHT_WORD before including this file.

#extension GL_EXT_nonuniform_qualifier : require

#include "shaders/shared/global_constants.h"

layout(set = 0, binding = 0) uniform VORN_CONSTANT_BUFFER(_GlobalCB) { GlobalConstants globals; };
layout(set = 0, binding = 1) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;
// Whole-quad records as uvec4s (scene_records.h reads them a quad at a time).
layout(set = 0, binding = 2) readonly buffer _VertexBuffer { uvec4 quads[]; } vertexBuffer;
layout(set = 0, binding = 3) readonly buffer _MeshletBuffer { uint indices[]; } meshletBuffer;
layout(set = 0, binding = 4) readonly buffer _InstanceBuffer { uint words[]; } instanceBuffer;
layout(set = 0, binding = 5) readonly buffer _EntityBuffer { uvec4 quads[]; } entityBuffer;
layout(set = 0, binding = 6) readonly buffer _MaterialBuffer { uvec4 quads[]; } materialBuffer;
layout(set = 0, binding = 7) uniform texture2D _BindlessTextures2D[];
layout(set = 0, binding = 8) uniform sampler _BindlessSamplers[];

#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#define VORN_VERTEX_WORD(i) vertexBuffer.quads[(i) / 4u][(i) % 4u]
#define VORN_VERTEX_QUAD(i) vertexBuffer.quads[i]
#define VORN_INSTANCE_WORD(i) instanceBuffer.words[i]
#define VORN_ENTITY_WORD(i) entityBuffer.quads[(i) / 4u][(i) % 4u]
#define VORN_ENTITY_QUAD(i) entityBuffer.quads[i]
#define VORN_MATERIAL_WORD(i) materialBuffer.quads[(i) / 4u][(i) % 4u]
#define VORN_MATERIAL_QUAD(i) materialBuffer.quads[i]
#include "shaders/shared/camera_record.h"
#include "shaders/shared/scene_records.h"

// Corner k of triangle t of a meshlet instance: vertex 3 t + k of its
// meshlet, as the meshlet vertex shader numbers them.
GPUVertex scene_triangle_vertex(GPUInstance instance, uint triangle, uint corner) {
    return gpu_vertex(meshletBuffer.indices[instance.meshlet * kGpuMeshletIndices + triangle * 3u + corner]);
}

// A vertex position in world space, as every pass places it.
vec3 scene_world_position(GPUEntity entity, vec3 position) { return (entity.world * vec4(position, 1.0)).xyz; }
