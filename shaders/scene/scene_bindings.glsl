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

// The meshlet instance and triangle of a hit on the top level: instance i
// is entity i, and its structure's triangles are the entity's meshlets,
// 64 triangles each, in order.
uvec2 scene_hit_triangle(uint entityIndex, uint primitive) {
    GPUEntity entity = gpu_entity(entityIndex);
    return uvec2(entity.firstInstance + primitive / kGpuMeshletTriangles, primitive % kGpuMeshletTriangles);
}

// Where a ray meets the plane of the triangle p0 p1 p2: t, and the
// barycentrics of p1 and p2 (Moller-Trumbore without the bounds test); t is
// -1 for a ray along the plane.
vec3 scene_ray_plane(vec3 p0, vec3 p1, vec3 p2, vec3 origin, vec3 direction) {
    vec3 e1 = p1 - p0;
    vec3 e2 = p2 - p0;
    vec3 p = cross(direction, e2);
    float determinant = dot(e1, p);
    if (abs(determinant) < 1.0e-20) return vec3(-1.0, 0.0, 0.0);
    float inverse = 1.0 / determinant;
    vec3 s = origin - p0;
    float b1 = dot(s, p) * inverse;
    vec3 q = cross(s, e1);
    float b2 = dot(direction, q) * inverse;
    return vec3(dot(e2, q) * inverse, b1, b2);
}

// Barycentrics of the second and third corners moved onto the triangle: a
// ray through one of its edges, rounded, meets its plane just outside it,
// and where another surface meets the triangle there, that point lies
// inside the other surface.
vec2 scene_on_triangle(vec2 barycentrics) {
    vec2 b = max(barycentrics, vec2(0.0));
    float sum = b.x + b.y;
    return sum > 1.0 ? b / sum : b;
}

// The point of barycentrics b of the triangle, from the first corner along
// the edges: the products are of the small edges, so the point keeps the
// float precision of its coordinates wherever the triangle stands.
vec3 scene_triangle_point(vec3 p0, vec3 p1, vec3 p2, vec2 b) { return p0 + (p1 - p0) * b.x + (p2 - p0) * b.y; }
