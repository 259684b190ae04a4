#version 460
// The vertex shader of the passes that draw meshlet instances. Instance i of
// the draw is meshlet instance i (the debug view's single draw) or, with
// VORN_BATCH_INDIRECTION, the entry i of "_BatchIndirectionBuffer" (the
// batch draws, whose first instance starts their batch's entries).
//
// The draws are not indexed, so every corner of every triangle runs this
// shader: it reads only its own vertex and its entity's world matrix, and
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

    vec3 world = scene_world_position(entity, v.position);
    uint camera = globals.cameraSlot * kGpuCameraWords;
    vec3 cameraPosition = vec3(VORN_CAMERA_FLOAT(camera + kGpuCameraPosition), VORN_CAMERA_FLOAT(camera + kGpuCameraPosition + 1u),
                               VORN_CAMERA_FLOAT(camera + kGpuCameraPosition + 2u));
    gl_Position = view_clip_position(VORN_CAMERA_MAT4(camera + kGpuCameraViewProjection), cameraPosition, world);

    // Normals go through the inverse transpose of the linear part: its
    // cofactor matrix times the sign of its determinant has the same
    // directions (the fragment shaders normalise) and needs no second matrix.
    mat3 linear = mat3(entity.world);
    mat3 cofactor = mat3(cross(linear[1], linear[2]), cross(linear[2], linear[0]), cross(linear[0], linear[1]));
    float handedness = dot(linear[0], cofactor[0]) < 0.0 ? -1.0 : 1.0;
    vPositionU = vec4(world, v.uv.x);
    vNormalV = vec4(cofactor * v.normal * handedness, v.uv.y);
    vTangent = linear * v.tangent;
    vColor = unpackUnorm4x8(v.color);
    vIds = uvec2(instanceIndex, triangle);
}
