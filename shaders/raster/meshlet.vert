#version 460
// The vertex shader of the passes that draw meshlet instances. Instance i of
// the draw is meshlet instance i (the debug view's single draw) or, with
// VORN_BATCH_INDIRECTION, the entry i of "_BatchIndirectionBuffer" (the
// batch draws, whose first instance starts their batch's entries).
//
// The draws are not indexed, so every corner of every triangle runs this
// shader: it reads only its own vertex and the matrices it applies, and
// leaves the triangle's normal to the fragment shaders.

#define VORN_MESHLET_VERTEX_SHADER 1
#include "meshlet_raster.glsl"

#ifdef VORN_BATCH_INDIRECTION
layout(set = 0, binding = 9) readonly buffer _BatchIndirectionBuffer { uint entries[]; } batchIndirection;
#endif

VORN_MESHLET_VARYINGS(out)

void main() {
#ifdef VORN_BATCH_INDIRECTION
    uint instanceIndex = batchIndirection.entries[gl_InstanceIndex];
#else
    uint instanceIndex = gl_InstanceIndex;
#endif
    GPUInstance instance = gpu_instance(instanceIndex);
    GPUEntity entity = gpu_entity(instance.entity);
    uint triangle = uint(gl_VertexIndex) / 3u;
    GPUVertex v = gpu_vertex(meshletBuffer.indices[instance.meshlet * kGpuMeshletIndices + uint(gl_VertexIndex)]);

    vec3 world = (entity.world * vec4(v.position, 1.0)).xyz;
    uint camera = globals.cameraSlot * kGpuCameraWords;
    vec3 cameraPosition = vec3(VORN_CAMERA_FLOAT(camera + kGpuCameraPosition), VORN_CAMERA_FLOAT(camera + kGpuCameraPosition + 1u),
                               VORN_CAMERA_FLOAT(camera + kGpuCameraPosition + 2u));
    gl_Position = view_clip_position(VORN_CAMERA_MAT4(camera + kGpuCameraViewProjection), cameraPosition, world);

    // Normals go through the inverse transpose: on the left of the inverse.
    vPositionU = vec4(world, v.uv.x);
    vNormalV = vec4(v.normal * mat3(entity.inverseWorld), v.uv.y);
    vTangent = mat3(entity.world) * v.tangent;
    vColor = unpackUnorm4x8(v.color);
    vIds = uvec3(instanceIndex, triangle, uint(instance.material));
}
