#pragma once
// Packing the rendering scene's GPU records (shaders/shared/scene_records.h)
// from the scene description. Everything here is plain CPU work on resolved
// values: the bindless indices a record refers to come from the texture
// manager, and the callers fetch what the asset database holds.

#include <cstdint>

#include "assets/gaussian_splat.h"
#include "assets/light_field.h"
#include "scene/material_asset.h"
#include "scene/scene_asset.h"
#include "shaders/shared/scene_records.h"

namespace vorn {

using gpu::GPUEntity;
using gpu::GPUEnvLight;
using gpu::GPUInstance;
using gpu::GPULight;
using gpu::GPUMaterial;
using gpu::SplatChunk;
using gpu::VoxelLightFieldProperties;

// Copies from v into m each field whose bit is set in v's property mask. An
// ARM texture override that names a texture also sets metalness to 1 unless
// the override sets Metalness; an emission texture override that names a
// texture sets the emission to (1, 1, 1) unless it sets Emission. m's own
// property mask is left as it was.
void material_override_merge(MaterialAsset& m, const MaterialAsset& v);

// Bindless indices of a packed material, -1 for none.
struct MaterialBindings {
    int32_t albedoTexture = gpu::kGpuNoIndex;
    int32_t armTexture = gpu::kGpuNoIndex;
    int32_t normalTexture = gpu::kGpuNoIndex;
    int32_t emissionTexture = gpu::kGpuNoIndex;
    int32_t sampler = gpu::kGpuNoIndex;
};

// A zeroed record with every field of the material.
GPUMaterial pack_material(const MaterialAsset& material, const MaterialBindings& bindings);
// What a re-pack of an existing record writes: flags, colours, factors, UV
// scale and the sampler; the texture indices stay as they are.
void repack_material(const MaterialAsset& material, int32_t sampler, GPUMaterial& out);
// The instance flags of a packed material: double-sided in bit 0, clipping in
// bit 1, transparent in bit 2 (the material keeps them the other way round).
uint32_t instance_flags(const GPUMaterial& material);

// The light record; an area light keeps its type, position, shadow bit and
// radiance and is reported as unsupported; an unknown type keeps only the
// shadow bit and the radiance.
GPULight convert_light(const LightAsset& light);

// What an environment light refers to once its IBL asset is loaded; the
// defaults describe one without a texture.
struct EnvLightBindings {
    int32_t radianceTexture = gpu::kGpuNoIndex;
    int32_t prefilteredTexture = gpu::kGpuNoIndex;
    int32_t cdf = gpu::kGpuNoIndex;
    int32_t sampler = gpu::kGpuNoIndex;
    uint8_t samplingLevel = 0;
    // 54 bytes: nine RGB half triples; null leaves the block zero.
    const uint8_t* sh = nullptr;
};

GPUEnvLight pack_env_light(const EnvironmentMapAsset& envMap, const EnvLightBindings& bindings);

// World matrix, its inverse (zero when singular) and scale of an entity.
void set_entity_transform(GPUEntity& entity, float3 position, const quaternion& rotation, float3 scale);

// {S * R, R, scale} of a light field's rotation and scale.
SplatChunk make_splat_chunk(const quaternion& rotation, float3 scale);
// Tints a splat's colour coefficients: the DC value c becomes
// (c + sqrt(pi)) * t - sqrt(pi), so the linear colour 0.5 + c / (2 sqrt(pi))
// is multiplied by t; the higher coefficients are multiplied by t.
void scale_splat_color(GaussianSplat& splat, float3 tint);

// The light field's constants over its octree payload.
VoxelLightFieldProperties make_voxel_light_field_properties(const LightFieldAsset& lightField,
                                                            const LightFieldOctree& octree);

}  // namespace vorn
