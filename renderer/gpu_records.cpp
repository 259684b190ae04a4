/*
 * Packs scene descriptions into GPU records: materials, lights, environment maps, entity
 * transforms, splat chunks and light-field constants. Most floats are shrunk to halves or 8-bit
 * factors. The functions share no state. pack_material hands the shared fields to repack_material
 * and adds the texture indices. instance_flags maps a packed material's flag bits onto instance
 * bits. material_override_merge works only on the asset side, before any packing.
 */
#include "renderer/gpu_records.h"

#include <cmath>
#include <cstring>

#include "core/colour_packing.h"
#include "core/half.h"
#include "core/log.h"
#include "core/matrix.h"
#include "core/quaternion.h"
#include "core/transform.h"
#include "core/vector_math.h"

namespace vorn {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kSqrtPi = 1.7724538f;

void store3(float* out, float3 v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

void store_half3(uint16_t* out, float3 v) {
    out[0] = float_to_half(v.x);
    out[1] = float_to_half(v.y);
    out[2] = float_to_half(v.z);
}

// trunc(clamp(a / 2 + 1 / 2, 0, 1) * 255): anisotropy clamps where colours wrap.
uint8_t anisotropy_byte(float anisotropy) {
    // Maps [-1, 1] onto a byte: -1 gives 0, 0 gives trunc(127.5) = 127, and 1 gives 255.
    float t = anisotropy * 0.5f + 0.5f;
    if (!(t > 0.0f)) t = 0.0f;  // NaN too
    if (t > 1.0f) t = 1.0f;
    return uint8_t(t * 255.0f);
}

// v / |v|; a zero-length (or non-finite) direction gives zero.
float3 normalize_or_zero(float3 v) {
    const float len = length(v);
    // Checking the length first avoids dividing by zero or infinity; (3, 0, 4) gives (0.6, 0,
    // 0.8).
    return len > 0.0f && std::isfinite(len) ? v / len : float3{};
}

}  // namespace

void material_override_merge(MaterialAsset& m, const MaterialAsset& v) {
    using P = EMaterialProperty;
    // Every other field copies only when its own bit is set. Only the ARM and emission texture
    // branches also look at another bit.
    if (v.has(P::Opacity)) m.opacity = v.opacity;
    if (v.has(P::Clipping)) m.clipping = v.clipping;
    if (v.has(P::Sidedness)) m.sidedness = v.sidedness;
    if (v.has(P::NormalMode)) m.normalMode = v.normalMode;
    if (v.has(P::Features)) m.features = v.features;
    if (v.has(P::AlbedoColor)) m.albedoColor = v.albedoColor;
    if (v.has(P::Emission)) m.emission = v.emission;
    if (v.has(P::PerceptualRoughness)) m.perceptualRoughness = v.perceptualRoughness;
    if (v.has(P::Metalness)) m.metalness = v.metalness;
    if (v.has(P::CutOffValue)) m.cutOff = v.cutOff;
    if (v.has(P::Anisotropy)) m.anisotropy = v.anisotropy;
    if (v.has(P::UVScale)) m.uvScale = v.uvScale;
    if (v.has(P::AlbedoTexture)) m.albedoTexture = v.albedoTexture;
    if (v.has(P::NormalTexture)) m.normalTexture = v.normalTexture;
    if (v.has(P::ArmTexture)) {
        m.armTexture = v.armTexture;
        // A metallic map is useless under a metalness of 0.
        if (v.armTexture != 0 && !v.has(P::Metalness)) m.metalness = 1.0f;
    }
    if (v.has(P::EmissionTexture)) {
        m.emissionTexture = v.emissionTexture;
        // An emission texture of 0 clears the texture and leaves the emission untouched.
        if (v.emissionTexture != 0 && !v.has(P::Emission)) m.emission = {1.0f, 1.0f, 1.0f};
    }
    if (v.has(P::Sampler)) m.sampler = v.sampler;
}

void repack_material(const MaterialAsset& material, int32_t sampler, GPUMaterial& out) {
    out.set_opacity(uint32_t(material.opacity));
    out.set_clipping(uint32_t(material.clipping));
    out.set_sidedness(uint32_t(material.sidedness));
    out.set_normal_mode(uint32_t(material.normalMode));
    out.set_features(uint32_t(material.features));
    // Albedo shrinks to four 8-bit factors, while emission stays as three full floats.
    out.albedo = float4_to_factor8x4(material.albedoColor);
    store3(out.emission, material.emission);
    out.perceptualRoughness = uint8_t(float_to_factor8(material.perceptualRoughness));
    out.metalness = uint8_t(float_to_factor8(material.metalness));
    out.cutOff = uint8_t(float_to_factor8(material.cutOff));
    // Anisotropy is signed, so it goes through anisotropy_byte's offset mapping rather than
    // float_to_factor8.
    out.anisotropy = anisotropy_byte(material.anisotropy);
    out.uvScale[0] = material.uvScale.x;
    out.uvScale[1] = material.uvScale.y;
    out.samplerIndex = sampler;
}

GPUMaterial pack_material(const MaterialAsset& material, const MaterialBindings& bindings) {
    // Zeroed first, so bytes that neither repack_material nor the index stores write start at
    // zero.
    GPUMaterial out = {};
    repack_material(material, bindings.sampler, out);
    out.albedoTexture = bindings.albedoTexture;
    out.armTexture = bindings.armTexture;
    out.normalTexture = bindings.normalTexture;
    out.emissionTexture = bindings.emissionTexture;
    return out;
}

uint32_t instance_flags(const GPUMaterial& material) {
    uint32_t flags = 0;
    // Each bit is mapped separately; any other material flag bits are dropped.
    if (material.flags & gpu::kGpuMaterialDoubleSided) flags |= gpu::kGpuInstanceDoubleSided;
    if (material.flags & gpu::kGpuMaterialClipped) flags |= gpu::kGpuInstanceClipped;
    if (material.flags & gpu::kGpuMaterialTransparent) flags |= gpu::kGpuInstanceTransparent;
    return flags;
}

GPULight convert_light(const LightAsset& light) {
    GPULight out = {};
    // Set before the switch, so every type keeps the shadow bit, unknown ones included. Every type
    // also gets radiance as colour times intensity.
    if (light.shadow) out.typeAndFlags |= gpu::kGpuLightShadow;
    store3(out.radiance, light.color * light.intensity);
    switch (light.type) {
        case ELightType::Directional: {
            out.typeAndFlags |= gpu::kGpuLightDirectional;
            // The record points towards the light; a zero direction stores -0.
            store3(out.direction, -normalize_or_zero(light.directional().direction));
            break;
        }
        case ELightType::Point:
            out.typeAndFlags |= gpu::kGpuLightPoint;
            store3(out.position, light.point().position);
            out.range = light.point().range;
            break;
        case ELightType::Spot:
            out.typeAndFlags |= gpu::kGpuLightSpot;
            // Unlike the directional case, the spot direction is stored without negation.
            store3(out.direction, normalize_or_zero(light.spot().direction));
            store3(out.position, light.spot().position);
            out.range = light.spot().range;
            // Degrees to radians: 45 gives 0.7853982.
            out.innerAngle = light.spot().innerAngle * kPi / 180.0f;
            out.outerAngle = light.spot().outerAngle * kPi / 180.0f;
            break;
        case ELightType::Area:
            out.typeAndFlags |= gpu::kGpuLightArea;
            store3(out.position, light.area().position);
            VORN_ASSERT_FAIL("Rendering Scene: Light type not supported.");
            break;
        default: break;
    }
    return out;
}

GPUEnvLight pack_env_light(const EnvironmentMapAsset& envMap, const EnvLightBindings& bindings) {
    GPUEnvLight out = {};
    out.intensity = float_to_half(envMap.multiplier);
    // Degrees to radians before the half conversion: 90 gives about 1.5708.
    out.rotation = float_to_half(envMap.rotation * kPi / 180.0f);
    out.tint[0] = uint8_t(float_to_factor8(envMap.tint.x));
    out.tint[1] = uint8_t(float_to_factor8(envMap.tint.y));
    out.tint[2] = uint8_t(float_to_factor8(envMap.tint.z));
    out.radianceTexture = bindings.radianceTexture;
    out.prefilteredTexture = bindings.prefilteredTexture;
    out.cdf = bindings.cdf;
    out.samplerIndex = bindings.sampler;
    out.samplingLevel = bindings.samplingLevel;
    // Copies sizeof(out.sh) bytes, so the source must hold that many. Null keeps the zeroed block.
    if (bindings.sh != nullptr) std::memcpy(out.sh, bindings.sh, sizeof(out.sh));
    out.parallax = uint8_t(envMap.parallax);
    // Only box parallax fills the nine halves: extent, capture origin and world position at
    // offsets 0, 3 and 6. Other modes leave them zero.
    if (envMap.parallax == EEnvMapParallax::Box) {
        store_half3(out.box, envMap.parallax_box_extent);
        store_half3(out.box + 3, envMap.parallax_box_capture_origin);
        store_half3(out.box + 6, envMap.parallax_box_world_position);
    }
    return out;
}

void set_entity_transform(GPUEntity& entity, float3 position, const quaternion& rotation, float3 scale) {
    entity.world = float4x4_from_trs(position, rotation, scale);
    // The inverse is recomputed on every call, so it always matches world.
    entity.inverseWorld = float4x4_inverse(entity.world);
    store3(entity.scale, scale);
}

SplatChunk make_splat_chunk(const quaternion& rotation, float3 scale) {
    const float3x3 r = quaternion_to_float3x3(rotation);
    const float3x3 s = {float3{scale.x, 0.0f, 0.0f}, float3{0.0f, scale.y, 0.0f}, float3{0.0f, 0.0f, scale.z}};
    return {float3x3_mul(s, r), r, scale};
}

void scale_splat_color(GaussianSplat& splat, float3 tint) {
    const float t[3] = {tint.x, tint.y, tint.z};
    for (uint32_t c = 0; c < 3; ++c)
        splat.shDC[c] = float_to_half((half_to_float(splat.shDC[c]) + kSqrtPi) * t[c] - kSqrtPi);
    // Coefficient k takes tint channel k % 3, so coefficient 4 takes the green tint.
    for (uint32_t k = 0; k < 45; ++k) splat.shRest[k] = float_to_half(half_to_float(splat.shRest[k]) * t[k % 3]);
}

VoxelLightFieldProperties make_voxel_light_field_properties(const LightFieldAsset& lightField,
                                                            const LightFieldOctree& octree) {
    VoxelLightFieldProperties out = {};
    out.sixteen = 16;
    // One 255th of the value range, so valueMin + 255 * valueStep equals valueMax. A range of 0 to
    // 2.55 gives a step of 0.01.
    out.valueStep = (octree.valueMax - octree.valueMin) / 255.0f;
    out.valueMin = octree.valueMin;
    out.extent = octree.extent;
    out.auxValue = octree.auxValue;
    out.tint = {lightField.tint.x, lightField.tint.y, lightField.tint.z, 0.0f};
    // Translates by the light field's position minus the octree centre, rotates, and scales by
    // scale times the octree extent. The inverse is built next from the same matrix.
    out.world = float4x4_from_trs(lightField.position - octree.center, lightField.rotation, lightField.scale * octree.extent);
    out.inverseWorld = float4x4_inverse(out.world);
    return out;
}

}  // namespace vorn
