#version 460
// Decodes element 1 of every scene record buffer (so strides count as much
// as offsets), the default material of index -1 and the light-field
// constants through the shared headers, and writes every field as floats
// (integers as their bits) into "_OutputBuffer" in the order the test lists
// them. One invocation.

layout(local_size_x = 1) in;

layout(set = 0, binding = 0) readonly buffer _VertexBuffer { uint words[]; } vertexBuffer;
layout(set = 0, binding = 1) readonly buffer _InstanceBuffer { uint words[]; } instanceBuffer;
layout(set = 0, binding = 2) readonly buffer _EntityBuffer { uint words[]; } entityBuffer;
layout(set = 0, binding = 3) readonly buffer _MaterialBuffer { uint words[]; } materialBuffer;
layout(set = 0, binding = 4) readonly buffer _LightBuffer { uint words[]; } lightBuffer;
layout(set = 0, binding = 5) readonly buffer _EnvMapDataBuffer { uint words[]; } envBuffer;
layout(set = 0, binding = 6) readonly buffer _ChunkDataBuffer { uint words[]; } chunkBuffer;
layout(set = 0, binding = 7) readonly buffer _CameraBuffer { uint words[]; } cameraBuffer;

#define VORN_VERTEX_WORD(i) vertexBuffer.words[i]
#define VORN_INSTANCE_WORD(i) instanceBuffer.words[i]
#define VORN_ENTITY_WORD(i) entityBuffer.words[i]
#define VORN_MATERIAL_WORD(i) materialBuffer.words[i]
#define VORN_LIGHT_WORD(i) lightBuffer.words[i]
#define VORN_ENV_LIGHT_WORD(i) envBuffer.words[i]
#define VORN_CHUNK_WORD(i) chunkBuffer.words[i]
#define VORN_CAMERA_WORD(i) cameraBuffer.words[i]
#include "shaders/shared/camera_record.h"
#include "shaders/shared/scene_records.h"

layout(set = 0, binding = 8) uniform VORN_CONSTANT_BUFFER(_VoxelLightFieldPropertiesCB) {
    VoxelLightFieldProperties properties;
} lightField;

layout(set = 0, binding = 9) writeonly buffer _OutputBuffer { float values[]; } outputBuffer;

uint o = 0u;
void put(float v) { outputBuffer.values[o++] = v; }
void put_uint(uint v) { put(uintBitsToFloat(v)); }
void put_int(int v) { put(intBitsToFloat(v)); }
void put2(float2 v) { put(v.x); put(v.y); }
void put3(float3 v) { put(v.x); put(v.y); put(v.z); }
void put4(float4 v) { put(v.x); put(v.y); put(v.z); put(v.w); }
// In the C++ record's row order: GLSL column i holds C++ row i.
void put_mat4(mat4 m) { for (int i = 0; i < 4; ++i) put4(m[i]); }
void put_mat3(mat3 m) { for (int i = 0; i < 3; ++i) put3(m[i]); }

void put_material(GPUMaterial m) {
    put_uint(m.flags);
    put4(m.albedo);
    put3(m.emission);
    put(m.perceptualRoughness);
    put(m.metalness);
    put(m.cutOff);
    put(m.anisotropy);
    put_int(m.albedoTexture);
    put_int(m.armTexture);
    put_int(m.normalTexture);
    put_int(m.emissionTexture);
    put_int(m.samplerIndex);
    put2(m.uvScale);
}

void main() {
    GPUVertex v = gpu_vertex(1u);
    put3(v.position);
    put3(v.normal);
    put2(v.uv);
    put3(v.tangent);
    put_uint(v.color);

    GPUInstance i = gpu_instance(1u);
    put_uint(i.entity);
    put_uint(i.meshlet);
    put_int(i.material);
    put_uint(i.flags);

    GPUEntity e = gpu_entity(1u);
    put_mat4(e.world);
    put_mat4(e.inverseWorld);
    put3(e.scale);
    put_uint(e.deformable);
    put_uint(e.geometry.x);
    put_uint(e.geometry.y);
    put_uint(e.activeTriangles);
    put_uint(e.meshletCount);
    put_uint(e.firstInstance);
    put_uint(e.blockCount);
    put_uint(e.firstBlock);

    put_material(gpu_material(1));
    put_material(gpu_material(-1));

    GPULight l = gpu_light(1u);
    put_uint(l.type);
    put_uint(l.shadow ? 1u : 0u);
    put3(l.radiance);
    put3(l.direction);
    put3(l.position);
    put(l.range);
    put(l.innerAngle);
    put(l.outerAngle);

    GPUEnvLight env = gpu_env_light(1u);
    put(env.intensity);
    put(env.rotation);
    put3(env.tint);
    put_uint(env.parallax);
    put_int(env.radianceTexture);
    put_int(env.prefilteredTexture);
    put_int(env.cdf);
    put_int(env.samplerIndex);
    put3(env.boxExtent);
    put3(env.boxCaptureOrigin);
    put3(env.boxPosition);
    put_uint(env.samplingLevel);
    for (uint k = 0u; k < 9u; ++k) put3(env.sh[k]);

    SplatChunk chunk = splat_chunk(1u);
    put_mat3(chunk.scaleRotation);
    put_mat3(chunk.rotation);
    put3(chunk.scale);

    GPUCamera c = gpu_camera(1u);
    put_mat4(c.rotation);
    put_mat4(c.projection);
    put_mat4(c.viewProjection);
    put_mat4(c.inverseViewProjection);
    put2(c.inverseResolution);
    put(c.nearPlane);
    put(c.farPlane);
    put_uint(c.resolution.x);
    put_uint(c.resolution.y);
    put3(c.position);
    put4(c.quaternion);
    put_uint(c.spp);
    put_uint(c.frameIndex);
    put(c.fov);
    put(c.pixelSpreadAngle);
    put_uint(c.denoise ? 1u : 0u);
    put4(c.depthConstants);
    put_uint(c.toneMapper);
    put_uint(c.antiAliasing);
    put_int(c.lutIndex);
    put_int(c.samplerIndex);
    put2(c.lateralScales);
    put(c.sensorHeight);
    put(c.vignetteStrength);
    put3(c.vignetteTint);
    put(c.vignetteK1);
    put_int(c.distortionIndex);
    put(c.vignetteK2);
    put(c.noiseBaseISO);
    put(c.minISO);
    put(c.maxISO);
    put(c.iso);
    put(c.noiseStrength);
    put(c.aperture);
    put(c.shutter);
    put(c.exposureCompensation);
    put_uint(c.sensorResolutionY);

    VoxelLightFieldProperties p = lightField.properties;
    put_mat4(p.inverseWorld);
    put_mat4(p.world);
    put_uint(p.reserved0);
    put_uint(p.sixteen);
    put(p.valueStep);
    put(p.valueMin);
    put(p.extent);
    put_uint(p.auxValue);
    put4(p.tint);
}
