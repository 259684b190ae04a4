// The records of the rendering scene as the shaders read them: vertices,
// meshlet instances, entities, materials, lights, environment lights and
// splat chunks, each packed back to back in a storage buffer.
//
// Their layouts are not std430 structs (strides of 20, 84 and 100 bytes,
// halves and bytes at odd offsets), so they follow the word rule of
// gpu_shared.h: the word offset of every field is a constant both languages
// share, C++ declares the packed struct and checks each offset against its
// constant, and GLSL declares the buffer as uint words and decodes a record
// through the functions below. A shader names its buffer's words before it
// includes this file:
//
//   layout(set = 0, binding = 1) readonly buffer _EntityBuffer { uint words[]; } entityBuffer;
//   #define VORN_ENTITY_WORD(i) entityBuffer.words[i]
//   #include "shaders/shared/scene_records.h"
//
// which brings in `GPUEntity gpu_entity(uint index)`. The hooks are
// VORN_VERTEX_WORD, VORN_INSTANCE_WORD, VORN_ENTITY_WORD, VORN_MATERIAL_WORD,
// VORN_LIGHT_WORD, VORN_ENV_LIGHT_WORD and VORN_CHUNK_WORD.
//
// Vertices, entities and materials are whole 16-byte quads long. A shader
// that declares their buffer as uvec4 instead names VORN_VERTEX_QUAD,
// VORN_ENTITY_QUAD or VORN_MATERIAL_QUAD (quad i of the buffer) and the
// decoders read each quad with one vector load (the words of a quad share
// it), where a word at a time costs a load per word on CPU drivers.
//
// Conventions of every record: little-endian, zero-filled before the fields
// are written; halves are IEEE binary16 from float_to_half; an 8-bit factor is
// trunc(x * 255) modulo 256 and reads back as byte / 255; a bindless index is
// an i32 where -1 means none. Matrices are row-major for row vectors (p * M)
// as in gpu_shared.h: decoded in GLSL they apply as M * p.

#ifndef VORN_SHADERS_SHARED_SCENE_RECORDS_H
#define VORN_SHADERS_SHARED_SCENE_RECORDS_H

#include "shaders/shared/gpu_shared.h"

VORN_GPU_NAMESPACE_BEGIN

// -1 in a bindless or material index field.
VORN_GPU_CONSTANT(int, kGpuNoIndex) = -1;

// Vertices: 12 words, byte for byte the mesh payload's Vertex. Meshes occupy
// whole blocks of 128 vertices; meshlets are 64 triangles, 192 global indices.
VORN_GPU_CONSTANT(uint, kGpuVertexWords) = 12u;
VORN_GPU_CONSTANT(uint, kGpuVertexPosition) = 0u;
VORN_GPU_CONSTANT(uint, kGpuVertexNormal) = 3u;
VORN_GPU_CONSTANT(uint, kGpuVertexUv) = 6u;
VORN_GPU_CONSTANT(uint, kGpuVertexTangent) = 8u;
VORN_GPU_CONSTANT(uint, kGpuVertexColor) = 11u;
VORN_GPU_CONSTANT(uint, kGpuVertexBlock) = 128u;
VORN_GPU_CONSTANT(uint, kGpuMeshletTriangles) = 64u;
VORN_GPU_CONSTANT(uint, kGpuMeshletIndices) = 192u;

// One instance per meshlet of every scene instance: 5 words.
VORN_GPU_CONSTANT(uint, kGpuInstanceWords) = 5u;
VORN_GPU_CONSTANT(uint, kGpuInstanceEntity) = 0u;
VORN_GPU_CONSTANT(uint, kGpuInstanceMeshlet) = 1u;
VORN_GPU_CONSTANT(uint, kGpuInstanceMaterial) = 2u;  // -1: the default material
VORN_GPU_CONSTANT(uint, kGpuInstanceFlags) = 3u;
// Instance flags, in another order than the material's.
VORN_GPU_CONSTANT(uint, kGpuInstanceDoubleSided) = 1u;
VORN_GPU_CONSTANT(uint, kGpuInstanceClipped) = 2u;
VORN_GPU_CONSTANT(uint, kGpuInstanceTransparent) = 4u;

// One entity per scene instance object: 44 words.
VORN_GPU_CONSTANT(uint, kGpuEntityWords) = 44u;
VORN_GPU_CONSTANT(uint, kGpuEntityWorld) = 0u;
VORN_GPU_CONSTANT(uint, kGpuEntityInverseWorld) = 16u;
VORN_GPU_CONSTANT(uint, kGpuEntityScale) = 32u;
VORN_GPU_CONSTANT(uint, kGpuEntityDeformable) = 35u;
// Rigid: the mesh AssetRef (low word, high word); deformable: the vertex
// count and the triangle count.
VORN_GPU_CONSTANT(uint, kGpuEntityGeometry) = 36u;
// Deformable: the triangles the deformation uses; rigid: 0.
VORN_GPU_CONSTANT(uint, kGpuEntityActiveTriangles) = 38u;
VORN_GPU_CONSTANT(uint, kGpuEntityMeshletCount) = 40u;
VORN_GPU_CONSTANT(uint, kGpuEntityFirstInstance) = 41u;
VORN_GPU_CONSTANT(uint, kGpuEntityBlockCount) = 42u;
VORN_GPU_CONSTANT(uint, kGpuEntityFirstBlock) = 43u;

// Materials: 16 words.
VORN_GPU_CONSTANT(uint, kGpuMaterialWords) = 16u;
VORN_GPU_CONSTANT(uint, kGpuMaterialFlags) = 0u;
VORN_GPU_CONSTANT(uint, kGpuMaterialAlbedo) = 1u;    // four 8-bit factors, red low
VORN_GPU_CONSTANT(uint, kGpuMaterialEmission) = 2u;
VORN_GPU_CONSTANT(uint, kGpuMaterialFactors) = 5u;   // roughness, metalness, cut-off, anisotropy bytes
VORN_GPU_CONSTANT(uint, kGpuMaterialAlbedoTexture) = 7u;
VORN_GPU_CONSTANT(uint, kGpuMaterialArmTexture) = 8u;
VORN_GPU_CONSTANT(uint, kGpuMaterialNormalTexture) = 9u;
VORN_GPU_CONSTANT(uint, kGpuMaterialEmissionTexture) = 10u;
VORN_GPU_CONSTANT(uint, kGpuMaterialSampler) = 11u;
VORN_GPU_CONSTANT(uint, kGpuMaterialUvScale) = 12u;
// Material flags: opacity, clipping and sidedness bits, the normal mode in
// two bits, the feature bit.
VORN_GPU_CONSTANT(uint, kGpuMaterialTransparent) = 1u;
VORN_GPU_CONSTANT(uint, kGpuMaterialClipped) = 2u;
VORN_GPU_CONSTANT(uint, kGpuMaterialDoubleSided) = 4u;
VORN_GPU_CONSTANT(uint, kGpuMaterialNormalModeShift) = 3u;
VORN_GPU_CONSTANT(uint, kGpuMaterialNormalModeMask) = 3u;
VORN_GPU_CONSTANT(uint, kGpuMaterialAnisotropic) = 32u;

// Analytic lights: 16 words.
VORN_GPU_CONSTANT(uint, kGpuLightWords) = 16u;
VORN_GPU_CONSTANT(uint, kGpuLightType) = 0u;  // bits 0-2 the type, bit 3 casts shadows
VORN_GPU_CONSTANT(uint, kGpuLightRadiance) = 1u;
VORN_GPU_CONSTANT(uint, kGpuLightDirection) = 4u;
VORN_GPU_CONSTANT(uint, kGpuLightPosition) = 7u;
VORN_GPU_CONSTANT(uint, kGpuLightRange) = 10u;
VORN_GPU_CONSTANT(uint, kGpuLightInnerAngle) = 11u;
VORN_GPU_CONSTANT(uint, kGpuLightOuterAngle) = 12u;
VORN_GPU_CONSTANT(uint, kGpuLightTypeMask) = 7u;
VORN_GPU_CONSTANT(uint, kGpuLightShadow) = 8u;
VORN_GPU_CONSTANT(uint, kGpuLightDirectional) = 0u;
VORN_GPU_CONSTANT(uint, kGpuLightPoint) = 1u;
VORN_GPU_CONSTANT(uint, kGpuLightSpot) = 2u;
VORN_GPU_CONSTANT(uint, kGpuLightArea) = 3u;

// Environment lights: 25 words.
VORN_GPU_CONSTANT(uint, kGpuEnvLightWords) = 25u;
VORN_GPU_CONSTANT(uint, kGpuEnvLightIntensityRotation) = 0u;  // halves: intensity low, rotation (radians) high
VORN_GPU_CONSTANT(uint, kGpuEnvLightTintParallax) = 1u;       // tint factors in bytes 0-2, parallax mode in byte 3
VORN_GPU_CONSTANT(uint, kGpuEnvLightRadianceTexture) = 2u;
VORN_GPU_CONSTANT(uint, kGpuEnvLightPrefilteredTexture) = 3u;
VORN_GPU_CONSTANT(uint, kGpuEnvLightCdf) = 4u;
VORN_GPU_CONSTANT(uint, kGpuEnvLightSampler) = 5u;
// Nine halves from here: box extent, capture origin, box world position.
VORN_GPU_CONSTANT(uint, kGpuEnvLightBox) = 6u;
VORN_GPU_CONSTANT(uint, kGpuEnvLightSamplingLevel) = 10u;  // the low byte
// 27 halves from here: nine RGB spherical-harmonic coefficients.
VORN_GPU_CONSTANT(uint, kGpuEnvLightSh) = 11u;

// Splat chunks, one per scene light field: 21 words.
VORN_GPU_CONSTANT(uint, kSplatChunkWords) = 21u;
VORN_GPU_CONSTANT(uint, kSplatChunkScaleRotation) = 0u;  // S * R, scale applied first
VORN_GPU_CONSTANT(uint, kSplatChunkRotation) = 9u;
VORN_GPU_CONSTANT(uint, kSplatChunkScale) = 18u;

// The voxel light field's constant buffer "_VoxelLightFieldPropertiesCB", a
// plain std140 struct.
struct VoxelLightFieldProperties {
    float4x4 inverseWorld;
    // Translation (position - grid centre), the light field's rotation and
    // scale (grid extent * scale).
    float4x4 world;
    uint reserved0;
    uint sixteen;      // always 16
    float valueStep;   // (value maximum - value minimum) / 255: one step of a corner byte
    float valueMin;
    float extent;      // the grid cube's edge length
    uint auxValue;     // the grid's auxiliary value, as the file carries it
    uint reserved1;    // single members: std140 strides arrays by 16 bytes
    uint reserved2;
    float4 tint;       // w is 0
};
VORN_GPU_ASSERT_SIZE(VoxelLightFieldProperties, 176);
VORN_GPU_ASSERT_OFFSET(VoxelLightFieldProperties, world, 64);
VORN_GPU_ASSERT_OFFSET(VoxelLightFieldProperties, sixteen, 132);
VORN_GPU_ASSERT_OFFSET(VoxelLightFieldProperties, valueStep, 136);
VORN_GPU_ASSERT_OFFSET(VoxelLightFieldProperties, extent, 144);
VORN_GPU_ASSERT_OFFSET(VoxelLightFieldProperties, tint, 160);

VORN_GPU_NAMESPACE_END

#ifdef __cplusplus

#include "core/half.h"
#include "core/math_types.h"

namespace vorn::gpu {

using vorn::float3;
using vorn::float3x3;

// The packed structs. Getters decode a field as the GLSL functions do.

struct GPUInstance {
    uint32_t entity;
    uint32_t meshlet;
    int32_t material;
    uint32_t flags;
    uint32_t reserved;
};

struct GPUEntity {
    float4x4 world;
    float4x4 inverseWorld;
    float scale[3];
    uint32_t deformable;
    uint32_t geometry[2];
    uint32_t activeTriangles;
    uint32_t reserved;
    uint32_t meshletCount;
    uint32_t firstInstance;
    uint32_t blockCount;
    uint32_t firstBlock;

    uint64_t get_mesh() const { return uint64_t(geometry[0]) | uint64_t(geometry[1]) << 32; }
    void set_mesh(uint64_t mesh) {
        geometry[0] = uint32_t(mesh);
        geometry[1] = uint32_t(mesh >> 32);
    }
};

struct GPUMaterial {
    uint32_t flags;
    uint32_t albedo;
    float emission[3];
    uint8_t perceptualRoughness;
    uint8_t metalness;
    uint8_t cutOff;
    uint8_t anisotropy;
    float reserved0;
    int32_t albedoTexture;
    int32_t armTexture;
    int32_t normalTexture;
    int32_t emissionTexture;
    int32_t samplerIndex;
    float uvScale[2];
    uint32_t reserved1[2];

    // Each setter clears its own bits only.
    void set_field(uint32_t shift, uint32_t mask, uint32_t value) { flags = (flags & ~(mask << shift)) | (value & mask) << shift; }
    void set_opacity(uint32_t value) { set_field(0, 1, value); }
    void set_clipping(uint32_t value) { set_field(1, 1, value); }
    void set_sidedness(uint32_t value) { set_field(2, 1, value); }
    void set_normal_mode(uint32_t value) { set_field(kGpuMaterialNormalModeShift, kGpuMaterialNormalModeMask, value); }
    void set_features(uint32_t value) { set_field(5, 1, value); }

    float4 get_albedo() const {
        return {float(albedo & 0xFFu) / 255.0f, float(albedo >> 8 & 0xFFu) / 255.0f, float(albedo >> 16 & 0xFFu) / 255.0f,
                float(albedo >> 24) / 255.0f};
    }
    float get_perceptual_roughness() const { return float(perceptualRoughness) / 255.0f; }
    float get_metalness() const { return float(metalness) / 255.0f; }
    float get_cut_off() const { return float(cutOff) / 255.0f; }
    float get_anisotropy() const { return float(anisotropy) / 127.5f - 1.0f; }
};

struct GPULight {
    uint32_t typeAndFlags;
    float radiance[3];
    float direction[3];
    float position[3];
    float range;
    float innerAngle;  // radians
    float outerAngle;  // radians
    uint32_t reserved[3];

    uint32_t get_type() const { return typeAndFlags & kGpuLightTypeMask; }
    bool get_shadow() const { return (typeAndFlags & kGpuLightShadow) != 0; }
};

struct GPUEnvLight {
    half intensity;
    half rotation;  // radians
    uint8_t tint[3];
    uint8_t parallax;
    int32_t radianceTexture;
    int32_t prefilteredTexture;
    int32_t cdf;
    int32_t samplerIndex;
    half box[9];  // extent, capture origin, box world position
    uint8_t samplingLevel;
    uint8_t reserved0;
    half sh[27];
    uint16_t reserved1;

    float get_intensity() const { return half_to_float(intensity); }
    float get_rotation() const { return half_to_float(rotation); }
    float3 get_tint() const { return {float(tint[0]) / 255.0f, float(tint[1]) / 255.0f, float(tint[2]) / 255.0f}; }
    // Vector 0 the box extent, 1 the capture origin, 2 the box position.
    float3 get_box(uint32_t vector) const {
        return {half_to_float(box[3 * vector]), half_to_float(box[3 * vector + 1]), half_to_float(box[3 * vector + 2])};
    }
    float3 get_sh(uint32_t coefficient) const {
        return {half_to_float(sh[3 * coefficient]), half_to_float(sh[3 * coefficient + 1]), half_to_float(sh[3 * coefficient + 2])};
    }
};

struct SplatChunk {
    float3x3 scaleRotation;
    float3x3 rotation;
    float3 scale;
};

VORN_GPU_ASSERT_SIZE(GPUInstance, 20);
VORN_GPU_ASSERT_OFFSET(GPUInstance, entity, 4 * kGpuInstanceEntity);
VORN_GPU_ASSERT_OFFSET(GPUInstance, meshlet, 4 * kGpuInstanceMeshlet);
VORN_GPU_ASSERT_OFFSET(GPUInstance, material, 4 * kGpuInstanceMaterial);
VORN_GPU_ASSERT_OFFSET(GPUInstance, flags, 4 * kGpuInstanceFlags);

VORN_GPU_ASSERT_SIZE(GPUEntity, 4 * kGpuEntityWords);
VORN_GPU_ASSERT_OFFSET(GPUEntity, world, 4 * kGpuEntityWorld);
VORN_GPU_ASSERT_OFFSET(GPUEntity, inverseWorld, 4 * kGpuEntityInverseWorld);
VORN_GPU_ASSERT_OFFSET(GPUEntity, scale, 4 * kGpuEntityScale);
VORN_GPU_ASSERT_OFFSET(GPUEntity, deformable, 4 * kGpuEntityDeformable);
VORN_GPU_ASSERT_OFFSET(GPUEntity, geometry, 4 * kGpuEntityGeometry);
VORN_GPU_ASSERT_OFFSET(GPUEntity, activeTriangles, 4 * kGpuEntityActiveTriangles);
VORN_GPU_ASSERT_OFFSET(GPUEntity, meshletCount, 4 * kGpuEntityMeshletCount);
VORN_GPU_ASSERT_OFFSET(GPUEntity, firstInstance, 4 * kGpuEntityFirstInstance);
VORN_GPU_ASSERT_OFFSET(GPUEntity, blockCount, 4 * kGpuEntityBlockCount);
VORN_GPU_ASSERT_OFFSET(GPUEntity, firstBlock, 4 * kGpuEntityFirstBlock);

VORN_GPU_ASSERT_SIZE(GPUMaterial, 4 * kGpuMaterialWords);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, flags, 4 * kGpuMaterialFlags);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, albedo, 4 * kGpuMaterialAlbedo);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, emission, 4 * kGpuMaterialEmission);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, perceptualRoughness, 4 * kGpuMaterialFactors);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, metalness, 4 * kGpuMaterialFactors + 1);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, cutOff, 4 * kGpuMaterialFactors + 2);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, anisotropy, 4 * kGpuMaterialFactors + 3);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, albedoTexture, 4 * kGpuMaterialAlbedoTexture);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, armTexture, 4 * kGpuMaterialArmTexture);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, normalTexture, 4 * kGpuMaterialNormalTexture);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, emissionTexture, 4 * kGpuMaterialEmissionTexture);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, samplerIndex, 4 * kGpuMaterialSampler);
VORN_GPU_ASSERT_OFFSET(GPUMaterial, uvScale, 4 * kGpuMaterialUvScale);

VORN_GPU_ASSERT_SIZE(GPULight, 4 * kGpuLightWords);
VORN_GPU_ASSERT_OFFSET(GPULight, radiance, 4 * kGpuLightRadiance);
VORN_GPU_ASSERT_OFFSET(GPULight, direction, 4 * kGpuLightDirection);
VORN_GPU_ASSERT_OFFSET(GPULight, position, 4 * kGpuLightPosition);
VORN_GPU_ASSERT_OFFSET(GPULight, range, 4 * kGpuLightRange);
VORN_GPU_ASSERT_OFFSET(GPULight, innerAngle, 4 * kGpuLightInnerAngle);
VORN_GPU_ASSERT_OFFSET(GPULight, outerAngle, 4 * kGpuLightOuterAngle);

VORN_GPU_ASSERT_SIZE(GPUEnvLight, 4 * kGpuEnvLightWords);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, rotation, 4 * kGpuEnvLightIntensityRotation + 2);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, tint, 4 * kGpuEnvLightTintParallax);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, parallax, 4 * kGpuEnvLightTintParallax + 3);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, radianceTexture, 4 * kGpuEnvLightRadianceTexture);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, prefilteredTexture, 4 * kGpuEnvLightPrefilteredTexture);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, cdf, 4 * kGpuEnvLightCdf);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, samplerIndex, 4 * kGpuEnvLightSampler);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, box, 4 * kGpuEnvLightBox);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, samplingLevel, 4 * kGpuEnvLightSamplingLevel + 2);
VORN_GPU_ASSERT_OFFSET(GPUEnvLight, sh, 4 * kGpuEnvLightSh);

VORN_GPU_ASSERT_SIZE(SplatChunk, 4 * kSplatChunkWords);
VORN_GPU_ASSERT_OFFSET(SplatChunk, rotation, 4 * kSplatChunkRotation);
VORN_GPU_ASSERT_OFFSET(SplatChunk, scale, 4 * kSplatChunkScale);

}  // namespace vorn::gpu

#else  // GLSL

// A half of a word: the low one for even positions.
float vorn_half(uint word, uint position) {
    float2 pair = unpackHalf2x16(word);
    return (position & 1u) == 0u ? pair.x : pair.y;
}

#define VORN_RECORD_FLOAT(WORD, i) uintBitsToFloat(WORD(i))
#define VORN_RECORD_FLOAT2(WORD, i) float2(VORN_RECORD_FLOAT(WORD, i), VORN_RECORD_FLOAT(WORD, (i) + 1u))
#define VORN_RECORD_FLOAT3(WORD, i) float3(VORN_RECORD_FLOAT(WORD, i), VORN_RECORD_FLOAT(WORD, (i) + 1u), VORN_RECORD_FLOAT(WORD, (i) + 2u))
#define VORN_RECORD_FLOAT4(WORD, i) float4(VORN_RECORD_FLOAT3(WORD, i), VORN_RECORD_FLOAT(WORD, (i) + 3u))
// Sixteen row-major floats; GLSL takes them column by column, so the matrix
// applies as M * p.
#define VORN_RECORD_MAT4(WORD, i) \
    mat4(VORN_RECORD_FLOAT4(WORD, i), VORN_RECORD_FLOAT4(WORD, (i) + 4u), VORN_RECORD_FLOAT4(WORD, (i) + 8u), VORN_RECORD_FLOAT4(WORD, (i) + 12u))
#define VORN_RECORD_MAT3(WORD, i) \
    mat3(VORN_RECORD_FLOAT3(WORD, i), VORN_RECORD_FLOAT3(WORD, (i) + 3u), VORN_RECORD_FLOAT3(WORD, (i) + 6u))
// Three halves starting at half position h of the words from i.
#define VORN_RECORD_HALF(WORD, i, h) vorn_half(WORD((i) + (h) / 2u), h)
#define VORN_RECORD_HALF3(WORD, i, h) \
    float3(VORN_RECORD_HALF(WORD, i, h), VORN_RECORD_HALF(WORD, i, (h) + 1u), VORN_RECORD_HALF(WORD, i, (h) + 2u))

// The four words of a quad, for an array constructor: a record read as
// quads is unpacked into a local array the decoder indexes with constants.
#define VORN_QUAD_WORDS(q) (q).x, (q).y, (q).z, (q).w

#ifdef VORN_VERTEX_WORD
struct GPUVertex {
    float3 position;
    float3 normal;
    float2 uv;
    float3 tangent;
    uint color;
};

GPUVertex gpu_vertex(uint index) {
#ifdef VORN_VERTEX_QUAD
    uint q = index * (kGpuVertexWords / 4u);
    uvec4 q0 = VORN_VERTEX_QUAD(q), q1 = VORN_VERTEX_QUAD(q + 1u), q2 = VORN_VERTEX_QUAD(q + 2u);
    uint w[kGpuVertexWords] = uint[](VORN_QUAD_WORDS(q0), VORN_QUAD_WORDS(q1), VORN_QUAD_WORDS(q2));
#define VORN_WORD(k) w[k]
#else
#define VORN_WORD(k) VORN_VERTEX_WORD(index * kGpuVertexWords + (k))
#endif
    GPUVertex v;
    v.position = VORN_RECORD_FLOAT3(VORN_WORD, kGpuVertexPosition);
    v.normal = VORN_RECORD_FLOAT3(VORN_WORD, kGpuVertexNormal);
    v.uv = VORN_RECORD_FLOAT2(VORN_WORD, kGpuVertexUv);
    v.tangent = VORN_RECORD_FLOAT3(VORN_WORD, kGpuVertexTangent);
    v.color = VORN_WORD(kGpuVertexColor);
    return v;
#undef VORN_WORD
}

float3 gpu_vertex_position(uint index) { return gpu_vertex(index).position; }
#endif

#ifdef VORN_INSTANCE_WORD
struct GPUInstance {
    uint entity;
    uint meshlet;
    int material;  // -1: the default material
    uint flags;
};

GPUInstance gpu_instance(uint index) {
    uint b = index * kGpuInstanceWords;
    GPUInstance i;
    i.entity = VORN_INSTANCE_WORD(b + kGpuInstanceEntity);
    i.meshlet = VORN_INSTANCE_WORD(b + kGpuInstanceMeshlet);
    i.material = int(VORN_INSTANCE_WORD(b + kGpuInstanceMaterial));
    i.flags = VORN_INSTANCE_WORD(b + kGpuInstanceFlags);
    return i;
}
#endif

#ifdef VORN_ENTITY_WORD
struct GPUEntity {
    mat4 world;
    mat4 inverseWorld;
    float3 scale;
    uint deformable;
    uint2 geometry;  // the mesh AssetRef (low, high), or a deformable's vertex and triangle counts
    uint activeTriangles;
    uint meshletCount;
    uint firstInstance;
    uint blockCount;
    uint firstBlock;
};

GPUEntity gpu_entity(uint index) {
#ifdef VORN_ENTITY_QUAD
    // Quads no field uses are never loaded.
    uint q = index * (kGpuEntityWords / 4u);
    uvec4 q0 = VORN_ENTITY_QUAD(q), q1 = VORN_ENTITY_QUAD(q + 1u), q2 = VORN_ENTITY_QUAD(q + 2u), q3 = VORN_ENTITY_QUAD(q + 3u);
    uvec4 q4 = VORN_ENTITY_QUAD(q + 4u), q5 = VORN_ENTITY_QUAD(q + 5u), q6 = VORN_ENTITY_QUAD(q + 6u), q7 = VORN_ENTITY_QUAD(q + 7u);
    uvec4 q8 = VORN_ENTITY_QUAD(q + 8u), q9 = VORN_ENTITY_QUAD(q + 9u), q10 = VORN_ENTITY_QUAD(q + 10u);
    uint w[kGpuEntityWords] = uint[](VORN_QUAD_WORDS(q0), VORN_QUAD_WORDS(q1), VORN_QUAD_WORDS(q2), VORN_QUAD_WORDS(q3), VORN_QUAD_WORDS(q4),
                                     VORN_QUAD_WORDS(q5), VORN_QUAD_WORDS(q6), VORN_QUAD_WORDS(q7), VORN_QUAD_WORDS(q8), VORN_QUAD_WORDS(q9),
                                     VORN_QUAD_WORDS(q10));
#define VORN_WORD(k) w[k]
#else
#define VORN_WORD(k) VORN_ENTITY_WORD(index * kGpuEntityWords + (k))
#endif
    GPUEntity e;
    e.world = VORN_RECORD_MAT4(VORN_WORD, kGpuEntityWorld);
    e.inverseWorld = VORN_RECORD_MAT4(VORN_WORD, kGpuEntityInverseWorld);
    e.scale = VORN_RECORD_FLOAT3(VORN_WORD, kGpuEntityScale);
    e.deformable = VORN_WORD(kGpuEntityDeformable);
    e.geometry = uint2(VORN_WORD(kGpuEntityGeometry), VORN_WORD(kGpuEntityGeometry + 1u));
    e.activeTriangles = VORN_WORD(kGpuEntityActiveTriangles);
    e.meshletCount = VORN_WORD(kGpuEntityMeshletCount);
    e.firstInstance = VORN_WORD(kGpuEntityFirstInstance);
    e.blockCount = VORN_WORD(kGpuEntityBlockCount);
    e.firstBlock = VORN_WORD(kGpuEntityFirstBlock);
    return e;
#undef VORN_WORD
}
#endif

#ifdef VORN_MATERIAL_WORD
struct GPUMaterial {
    uint flags;
    float4 albedo;
    float3 emission;
    float perceptualRoughness;
    float metalness;
    float cutOff;
    float anisotropy;  // -1 to 1
    int albedoTexture;
    int armTexture;
    int normalTexture;
    int emissionTexture;
    int samplerIndex;
    float2 uvScale;
};

GPUMaterial gpu_material_record(uint index) {
#ifdef VORN_MATERIAL_QUAD
    uint q = index * (kGpuMaterialWords / 4u);
    uvec4 q0 = VORN_MATERIAL_QUAD(q), q1 = VORN_MATERIAL_QUAD(q + 1u), q2 = VORN_MATERIAL_QUAD(q + 2u), q3 = VORN_MATERIAL_QUAD(q + 3u);
    uint w[kGpuMaterialWords] = uint[](VORN_QUAD_WORDS(q0), VORN_QUAD_WORDS(q1), VORN_QUAD_WORDS(q2), VORN_QUAD_WORDS(q3));
#define VORN_WORD(k) w[k]
#else
#define VORN_WORD(k) VORN_MATERIAL_WORD(index * kGpuMaterialWords + (k))
#endif
    GPUMaterial m;
    m.flags = VORN_WORD(kGpuMaterialFlags);
    m.albedo = unpackUnorm4x8(VORN_WORD(kGpuMaterialAlbedo));
    m.emission = VORN_RECORD_FLOAT3(VORN_WORD, kGpuMaterialEmission);
    float4 factors = unpackUnorm4x8(VORN_WORD(kGpuMaterialFactors));
    m.perceptualRoughness = factors.x;
    m.metalness = factors.y;
    m.cutOff = factors.z;
    m.anisotropy = float((VORN_WORD(kGpuMaterialFactors) >> 24) & 0xFFu) / 127.5 - 1.0;
    m.albedoTexture = int(VORN_WORD(kGpuMaterialAlbedoTexture));
    m.armTexture = int(VORN_WORD(kGpuMaterialArmTexture));
    m.normalTexture = int(VORN_WORD(kGpuMaterialNormalTexture));
    m.emissionTexture = int(VORN_WORD(kGpuMaterialEmissionTexture));
    m.samplerIndex = int(VORN_WORD(kGpuMaterialSampler));
    m.uvScale = VORN_RECORD_FLOAT2(VORN_WORD, kGpuMaterialUvScale);
    return m;
#undef VORN_WORD
}

// The default material as the engine packs it (no texture, the scene's
// default sampler 0): what an instance with material -1 is drawn with.
GPUMaterial gpu_default_material() {
    GPUMaterial m;
    m.flags = 0u;
    m.albedo = float4(1.0);
    m.emission = float3(0.0);
    m.perceptualRoughness = 1.0;
    m.metalness = 0.0;
    m.cutOff = 127.0 / 255.0;
    m.anisotropy = 127.0 / 127.5 - 1.0;
    m.albedoTexture = kGpuNoIndex;
    m.armTexture = kGpuNoIndex;
    m.normalTexture = kGpuNoIndex;
    m.emissionTexture = kGpuNoIndex;
    m.samplerIndex = 0;
    m.uvScale = float2(1.0);
    return m;
}

GPUMaterial gpu_material(int index) {
    if (index < 0) return gpu_default_material();
    return gpu_material_record(uint(index));
}
#endif

#ifdef VORN_LIGHT_WORD
struct GPULight {
    uint type;
    bool shadow;
    float3 radiance;
    float3 direction;
    float3 position;
    float range;
    float innerAngle;
    float outerAngle;
};

GPULight gpu_light(uint index) {
    uint b = index * kGpuLightWords;
    GPULight l;
    uint word = VORN_LIGHT_WORD(b + kGpuLightType);
    l.type = word & kGpuLightTypeMask;
    l.shadow = (word & kGpuLightShadow) != 0u;
    l.radiance = VORN_RECORD_FLOAT3(VORN_LIGHT_WORD, b + kGpuLightRadiance);
    l.direction = VORN_RECORD_FLOAT3(VORN_LIGHT_WORD, b + kGpuLightDirection);
    l.position = VORN_RECORD_FLOAT3(VORN_LIGHT_WORD, b + kGpuLightPosition);
    l.range = VORN_RECORD_FLOAT(VORN_LIGHT_WORD, b + kGpuLightRange);
    l.innerAngle = VORN_RECORD_FLOAT(VORN_LIGHT_WORD, b + kGpuLightInnerAngle);
    l.outerAngle = VORN_RECORD_FLOAT(VORN_LIGHT_WORD, b + kGpuLightOuterAngle);
    return l;
}
#endif

#ifdef VORN_ENV_LIGHT_WORD
struct GPUEnvLight {
    float intensity;
    float rotation;  // radians
    float3 tint;
    uint parallax;   // 0 off, 1 box
    int radianceTexture;
    int prefilteredTexture;
    int cdf;
    int samplerIndex;
    float3 boxExtent;
    float3 boxCaptureOrigin;
    float3 boxPosition;
    uint samplingLevel;
    float3 sh[9];
};

GPUEnvLight gpu_env_light(uint index) {
    uint b = index * kGpuEnvLightWords;
    GPUEnvLight e;
    float2 pair = unpackHalf2x16(VORN_ENV_LIGHT_WORD(b + kGpuEnvLightIntensityRotation));
    e.intensity = pair.x;
    e.rotation = pair.y;
    uint tintParallax = VORN_ENV_LIGHT_WORD(b + kGpuEnvLightTintParallax);
    e.tint = unpackUnorm4x8(tintParallax).xyz;
    e.parallax = tintParallax >> 24;
    e.radianceTexture = int(VORN_ENV_LIGHT_WORD(b + kGpuEnvLightRadianceTexture));
    e.prefilteredTexture = int(VORN_ENV_LIGHT_WORD(b + kGpuEnvLightPrefilteredTexture));
    e.cdf = int(VORN_ENV_LIGHT_WORD(b + kGpuEnvLightCdf));
    e.samplerIndex = int(VORN_ENV_LIGHT_WORD(b + kGpuEnvLightSampler));
    e.boxExtent = VORN_RECORD_HALF3(VORN_ENV_LIGHT_WORD, b + kGpuEnvLightBox, 0u);
    e.boxCaptureOrigin = VORN_RECORD_HALF3(VORN_ENV_LIGHT_WORD, b + kGpuEnvLightBox, 3u);
    e.boxPosition = VORN_RECORD_HALF3(VORN_ENV_LIGHT_WORD, b + kGpuEnvLightBox, 6u);
    e.samplingLevel = (VORN_ENV_LIGHT_WORD(b + kGpuEnvLightSamplingLevel) >> 16) & 0xFFu;
    for (uint k = 0u; k < 9u; ++k) e.sh[k] = VORN_RECORD_HALF3(VORN_ENV_LIGHT_WORD, b + kGpuEnvLightSh, 3u * k);
    return e;
}
#endif

#ifdef VORN_CHUNK_WORD
struct SplatChunk {
    mat3 scaleRotation;  // applies as M * p, like every record matrix
    mat3 rotation;
    float3 scale;
};

SplatChunk splat_chunk(uint index) {
    uint b = index * kSplatChunkWords;
    SplatChunk c;
    c.scaleRotation = VORN_RECORD_MAT3(VORN_CHUNK_WORD, b + kSplatChunkScaleRotation);
    c.rotation = VORN_RECORD_MAT3(VORN_CHUNK_WORD, b + kSplatChunkRotation);
    c.scale = VORN_RECORD_FLOAT3(VORN_CHUNK_WORD, b + kSplatChunkScale);
    return c;
}
#endif

#endif  // __cplusplus

#endif  // VORN_SHADERS_SHARED_SCENE_RECORDS_H
