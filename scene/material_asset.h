#pragma once
// The material record: the payload of material assets and, inside an instance,
// a per-instance override whose `properties` bits say which fields apply.

#include <cstdint>

#include "core/math_types.h"

namespace vorn {

enum class EMaterialOpacity : uint16_t { Opaque = 0, Transparent = 1 };
enum class EMaterialClipping : uint16_t { Off = 0, On = 1 };
enum class EMaterialSidedness : uint16_t { Single = 0, Double = 1 };
// How the shading normal of a back face derives from the front normal.
enum class ENormalMode : uint16_t { Flip = 0, Mirror = 1, Off = 2 };
enum class EMaterialFeatures : uint32_t { Standard = 0, Anisotropy = 1 };

// Bit i marks the (i + 2)-th field of MaterialAsset as set.
enum class EMaterialProperty : uint32_t {
    Off = 0,
    Opacity = 1u << 0,
    Clipping = 1u << 1,
    Sidedness = 1u << 2,
    NormalMode = 1u << 3,
    Features = 1u << 4,
    AlbedoColor = 1u << 5,
    Emission = 1u << 6,
    PerceptualRoughness = 1u << 7,
    Metalness = 1u << 8,
    CutOffValue = 1u << 9,
    Anisotropy = 1u << 10,
    UVScale = 1u << 11,
    AlbedoTexture = 1u << 12,
    NormalTexture = 1u << 13,
    ArmTexture = 1u << 14,
    EmissionTexture = 1u << 15,
    Sampler = 1u << 16,
};

constexpr uint32_t operator|(EMaterialProperty a, EMaterialProperty b) { return uint32_t(a) | uint32_t(b); }
constexpr uint32_t operator|(uint32_t a, EMaterialProperty b) { return a | uint32_t(b); }
constexpr uint32_t operator&(uint32_t a, EMaterialProperty b) { return a & uint32_t(b); }

// The texture and sampler fields hold the StringId of a path as read or
// authored, and an AssetRef once the scene's references are resolved.
struct MaterialAsset {
    uint32_t properties = 0;
    EMaterialOpacity opacity = EMaterialOpacity::Opaque;
    EMaterialClipping clipping = EMaterialClipping::Off;
    EMaterialSidedness sidedness = EMaterialSidedness::Single;
    ENormalMode normalMode = ENormalMode::Flip;
    EMaterialFeatures features = EMaterialFeatures::Standard;
    float4 albedoColor = {1.0f, 1.0f, 1.0f, 1.0f};
    float3 emission = {0.0f, 0.0f, 0.0f};
    float perceptualRoughness = 1.0f;
    float metalness = 0.0f;
    float cutOff = 0.5f;
    float anisotropy = 0.0f;
    float2 uvScale = {1.0f, 1.0f};
    uint64_t albedoTexture = 0;
    uint64_t normalTexture = 0;
    uint64_t armTexture = 0;
    uint64_t emissionTexture = 0;
    uint64_t sampler = 0;

    bool has(EMaterialProperty property) const { return (properties & property) != 0; }
    void set(EMaterialProperty property) { properties |= uint32_t(property); }
};

// Material assets are handed around as exactly these bytes.
static_assert(sizeof(MaterialAsset) == 112);

}  // namespace vorn
