#version 460
// The vertex shader of the passes that draw meshlet instances. Instance i of
// the draw is meshlet instance i (the debug view's single draw) or, with
// VORN_BATCH_INDIRECTION, the entry i of "_BatchIndirectionBuffer" (the
// batch draws, whose first instance starts their batch's entries). With
// VORN_WORLD_POSITION it also hands on the world position.

#include "meshlet_raster.glsl"

#ifdef VORN_BATCH_INDIRECTION
layout(set = 0, binding = 9) readonly buffer _BatchIndirectionBuffer { uint entries[]; } batchIndirection;
#endif

VORN_MESHLET_VARYINGS(out)
#ifdef VORN_WORLD_POSITION
// For the passes that light the surface.
layout(location = 8) out vec3 vWorldPosition;
#endif

vec3 world_position(GPUEntity entity, uint vertexIndex) {
    return (entity.world * vec4(gpu_vertex_position(vertexIndex), 1.0)).xyz;
}

void main() {
#ifdef VORN_BATCH_INDIRECTION
    uint instanceIndex = batchIndirection.entries[gl_InstanceIndex];
#else
    uint instanceIndex = gl_InstanceIndex;
#endif
    GPUInstance instance = gpu_instance(instanceIndex);
    GPUEntity entity = gpu_entity(instance.entity);
    uint triangle = uint(gl_VertexIndex) / 3u;
    uint first = instance.meshlet * kGpuMeshletIndices + triangle * 3u;
    uint corner = meshletBuffer.indices[first + uint(gl_VertexIndex) % 3u];
    GPUVertex v = gpu_vertex(corner);

    vec3 world = (entity.world * vec4(v.position, 1.0)).xyz;
    uint camera = globals.cameraSlot * kGpuCameraWords;
    vec3 cameraPosition = vec3(VORN_CAMERA_FLOAT(camera + kGpuCameraPosition), VORN_CAMERA_FLOAT(camera + kGpuCameraPosition + 1u),
                               VORN_CAMERA_FLOAT(camera + kGpuCameraPosition + 2u));
    gl_Position = view_clip_position(VORN_CAMERA_MAT4(camera + kGpuCameraViewProjection), cameraPosition, world);
#ifdef VORN_WORLD_POSITION
    vWorldPosition = world;
#endif

    // The triangle as wound: counter-clockwise around its outward normal.
    vec3 p0 = world_position(entity, meshletBuffer.indices[first]);
    vec3 p1 = world_position(entity, meshletBuffer.indices[first + 1u]);
    vec3 p2 = world_position(entity, meshletBuffer.indices[first + 2u]);
    vec3 face = cross(p1 - p0, p2 - p0);
    vGeometricNormal = length(face) > 0.0 ? normalize(face) : vec3(0.0, 0.0, 1.0);

    // Normals go through the inverse transpose: on the left of the inverse.
    vNormal = v.normal * mat3(entity.inverseWorld);
    vTangent = mat3(entity.world) * v.tangent;
    vUv = v.uv;
    vColor = unpackUnorm4x8(v.color);
    vInstance = instanceIndex;
    vTriangle = triangle;
    vMaterial = instance.material;
}
