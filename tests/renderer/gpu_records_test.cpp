// Packing the rendering scene's records and the camera record on the CPU,
// against hand-computed bytes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/half.h"
#include "core/matrix.h"
#include "core/memory_globals.h"
#include "core/quaternion.h"
#include "core/scalar.h"
#include "core/transform.h"
#include "renderer/gpu_camera.h"
#include "renderer/gpu_records.h"
#include "shaders/shared/view_shared.h"
#include "tests/support/capture_logger.h"
#include "tests/support/math_expect.h"

namespace vorn {
namespace {

using test::CaptureLogger;

// A quiet NaN fed through every packed factor, so the tables can check what a non-number becomes
// in the record's bytes.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The bytes of a record at an offset, as the shaders see them.
template <class Record>
uint8_t byte_at(const Record& record, uint32_t offset) {
    // Reads the record's object bytes directly, so offsets are the byte positions the shaders
    // read. Nothing checks that offset lies inside the record.
    return reinterpret_cast<const uint8_t*>(&record)[offset];
}
template <class Record>
uint32_t word_at(const Record& record, uint32_t offset) {
    // Copied through memcpy rather than cast, so offsets that are not 4-aligned read without
    // alignment or aliasing trouble. The bytes come back in host byte order.
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&record) + offset, 4);
    return word;
}
template <class Record>
float float_at(const Record& record, uint32_t offset) {
    // Reinterprets the stored bits, so a field holding -0 or a NaN comes back with exactly those
    // bits. An arithmetic conversion would not keep them.
    return std::bit_cast<float>(word_at(record, offset));
}

// Each test runs between a tracked allocator's start and shutdown. The thread is registered after
// initialize and unregistered before the leak check, so anything a record or asset still holds
// fails TearDown.
class GpuRecords : public ::testing::Test {
protected:
    void SetUp() override {
        memory_globals::initialize(ESystemAllocatorType::Track);
        memory_globals::register_thread();
    }
    void TearDown() override {
        memory_globals::unregister_thread();
        // The leak check runs after the thread is unregistered and before shutdown, so allocations
        // still live at the end of a test count as leaks.
        EXPECT_TRUE(memory_globals::is_leak_free());
        memory_globals::shutdown();
    }
    // Captures log output for the test, so a test can count exact messages, messages containing a
    // phrase, or assertions.
    CaptureLogger mLog;
};

// One input with its two expected bytes. colourByte is the expectation for albedo red, roughness,
// metalness and cut-off; anisotropyByte is for anisotropy alone.
struct FactorCase {
    float value;
    uint8_t colourByte;
    uint8_t anisotropyByte;
};

TEST_F(GpuRecords, ColourFactorsWrapWhileAnisotropyClamps) {
    // Colour-like factors truncate v × 255 and keep the low eight bits: 0.5 gives 127.5 → 127, 1.5
    // gives 382 → 126, and -0.5 gives -127 → 129. Anisotropy maps [-1, 1] onto [0, 255] and
    // clamps: 0.5 gives 0.75 × 255 = 191.25 → 191, and any value above 1 gives 255. NaN and ±1e30
    // give colour byte 0, as does infinity.
    const FactorCase cases[] = {
        {1.0f, 255, 255},   {0.5f, 127, 191},  {0.25f, 63, 159},   {0.0f, 0, 127},
        {1.5f, 126, 255},   {-0.5f, 129, 63},  {-1.0f, 1, 0},      {3.0f, 253, 255},
        {kNaN, 0, 0},       {1e30f, 0, 255},   {-1e30f, 0, 0},     {std::numeric_limits<float>::infinity(), 0, 255},
    };
    for (const FactorCase& c : cases) {
        // Failure messages carry the input value, because one loop covers every row.
        SCOPED_TRACE(c.value);
        MaterialAsset material;
        material.albedoColor = {c.value, 0.0f, 0.0f, 0.0f};
        material.perceptualRoughness = c.value;
        material.metalness = c.value;
        material.cutOff = c.value;
        material.anisotropy = c.value;
        // An empty initializer gives default bindings, so only the factor bytes matter here.
        const GPUMaterial packed = pack_material(material, {});
        // Offset 4 is the albedo word; red sits in its lowest byte, as the next test's word shows.
        EXPECT_EQ(byte_at(packed, 4), c.colourByte);
        EXPECT_EQ(byte_at(packed, 20), c.colourByte);
        EXPECT_EQ(byte_at(packed, 21), c.colourByte);
        EXPECT_EQ(byte_at(packed, 22), c.colourByte);
        // Byte 23 is the only factor byte that uses the clamped signed mapping.
        EXPECT_EQ(byte_at(packed, 23), c.anisotropyByte);
    }
}

TEST_F(GpuRecords, MaterialFieldsLandAtTheirOffsets) {
    MaterialAsset material;
    material.albedoColor = {0.5f, 0.25f, 0.0f, 1.0f};
    material.emission = {1.5f, 2.0f, -3.0f};
    material.uvScale = {2.0f, 0.5f};
    material.normalMode = ENormalMode::Off;
    material.features = EMaterialFeatures::Anisotropy;
    const MaterialBindings bindings = {3, 4, 5, 6, 7};
    const GPUMaterial packed = pack_material(material, bindings);
    // Normal mode sits in bits 3–4, where Off packs as 2; bit 5 carries the anisotropy feature.
    // Bits 0–2 stay clear because the material is opaque, unclipped and single-sided.
    EXPECT_EQ(word_at(packed, 0), 2u << 3 | 1u << 5);
    // Albedo packs RGBA into one word with red lowest: 0.5 → 127, 0.25 → 63, 0 → 0, 1 → 255.
    EXPECT_EQ(word_at(packed, 4), 127u | 63u << 8 | 0u << 16 | 255u << 24);
    // Emission is stored as full floats, not bytes, so 1.5 and -3 keep their values with no
    // clamping or wrapping.
    EXPECT_EQ(float_at(packed, 8), 1.5f);
    EXPECT_EQ(float_at(packed, 12), 2.0f);
    EXPECT_EQ(float_at(packed, 16), -3.0f);
    EXPECT_EQ(byte_at(packed, 20), 255);  // roughness 1
    EXPECT_EQ(byte_at(packed, 21), 0);    // metalness 0
    EXPECT_EQ(byte_at(packed, 22), 127);  // cut-off 0.5
    // This word stays zero for a default material.
    EXPECT_EQ(word_at(packed, 24), 0u);
    // Albedo, ARM, normal, emission: not the MaterialAsset's order.
    EXPECT_EQ(word_at(packed, 28), 3u);
    // The five bindings land in words 28–44 in the order they are listed. The repack test confirms
    // that the first is albedoTexture and the fourth emissionTexture.
    EXPECT_EQ(word_at(packed, 32), 4u);
    EXPECT_EQ(word_at(packed, 36), 5u);
    EXPECT_EQ(word_at(packed, 40), 6u);
    EXPECT_EQ(word_at(packed, 44), 7u);
    // The UV scale is copied as two raw floats.
    EXPECT_EQ(float_at(packed, 48), 2.0f);
    EXPECT_EQ(float_at(packed, 52), 0.5f);
    // The two words after the UV scale stay zero.
    EXPECT_EQ(word_at(packed, 56), 0u);
    EXPECT_EQ(word_at(packed, 60), 0u);
    // A default MaterialBindings carries -1 here, which is what pack_material receives wherever a
    // test passes {}.
    EXPECT_EQ(MaterialBindings{}.albedoTexture, -1);
}

// One combination of the three material modes with its expected material word and instance word.
struct FlagCase {
    EMaterialOpacity opacity;
    EMaterialClipping clipping;
    EMaterialSidedness sidedness;
    uint32_t materialFlags;
    uint32_t instanceFlags;
};

TEST_F(GpuRecords, InstanceFlagsSwapTheMaterialsOpacityAndSidednessBits) {
    // Material flags hold transparent in bit 0, clipping in bit 1 and double-sided in bit 2.
    // Instance flags exchange bits 0 and 2 and keep bit 1, so Transparent + Single goes from 0b001
    // to 0b100.
    const FlagCase cases[] = {
        {EMaterialOpacity::Transparent, EMaterialClipping::On, EMaterialSidedness::Double, 0b111, 0b111},
        {EMaterialOpacity::Transparent, EMaterialClipping::Off, EMaterialSidedness::Single, 0b001, 0b100},
        {EMaterialOpacity::Opaque, EMaterialClipping::Off, EMaterialSidedness::Double, 0b100, 0b001},
        {EMaterialOpacity::Opaque, EMaterialClipping::On, EMaterialSidedness::Single, 0b010, 0b010},
        {EMaterialOpacity::Opaque, EMaterialClipping::Off, EMaterialSidedness::Single, 0, 0},
    };
    for (const FlagCase& c : cases) {
        MaterialAsset material;
        material.opacity = c.opacity;
        material.clipping = c.clipping;
        material.sidedness = c.sidedness;
        const GPUMaterial packed = pack_material(material, {});
        EXPECT_EQ(packed.flags, c.materialFlags);
        // instance_flags reads only the packed record, so the exchange depends on nothing but the
        // material word.
        EXPECT_EQ(instance_flags(packed), c.instanceFlags);
    }
}

// Packs once, then changes opacity, sidedness and colour in the asset before repacking into the
// same record.
TEST_F(GpuRecords, RepackingKeepsTheTexturesAndEachFlagSetterItsOwnBits) {
    MaterialAsset material;
    material.opacity = EMaterialOpacity::Transparent;
    material.normalMode = ENormalMode::Mirror;
    GPUMaterial packed = pack_material(material, {1, 2, 3, 4, 5});
    material.opacity = EMaterialOpacity::Opaque;
    material.sidedness = EMaterialSidedness::Double;
    material.albedoColor = {0.0f, 0.0f, 0.0f, 0.0f};
    // repack_material rewrites flags and factors from the asset and sets the sampler index, but
    // takes no bindings, so the texture words packed earlier must survive.
    repack_material(material, 9, packed);
    // Bit 0 is cleared because the asset is now opaque; bit 2 is now set. Mirror normal mode (1 in
    // bits 3–4) is still there because the asset kept it.
    EXPECT_EQ(packed.flags, 0b100u | 1u << 3);
    // An all-zero colour packs to 0, which proves the albedo word was rewritten rather than kept.
    EXPECT_EQ(packed.albedo, 0u);
    EXPECT_EQ(packed.samplerIndex, 9);
    EXPECT_EQ(packed.albedoTexture, 1);
    EXPECT_EQ(packed.emissionTexture, 4);
    // A value wider than its field stays inside it.
    packed.set_normal_mode(7);
    // 7 is masked to the field's two bits, giving 3 << 3. Bits 0–2 are unchanged.
    EXPECT_EQ(packed.flags, 0b100u | 3u << 3);
}

// material_override_merge copies into the target only the fields whose property bits the override
// sets.
TEST_F(GpuRecords, OverridesCopyOnlyTheirFieldsAndTheirTexturesImplyFactors) {
    MaterialAsset base;
    base.metalness = 0.25f;
    base.emission = {0.5f, 0.5f, 0.5f};
    base.albedoColor = {0.1f, 0.2f, 0.3f, 0.4f};

    MaterialAsset armOnly;
    armOnly.set(EMaterialProperty::ArmTexture);
    armOnly.armTexture = 77;
    // Without the Metalness bit, this 0 must not reach the merge.
    armOnly.metalness = 0.0f;  // not flagged: ignored
    MaterialAsset merged = base;
    material_override_merge(merged, armOnly);
    EXPECT_EQ(merged.armTexture, 77u);
    // Flagging a nonzero ARM texture without Metalness forces metalness to 1, which then packs to
    // byte 255.
    EXPECT_EQ(merged.metalness, 1.0f);
    EXPECT_EQ(byte_at(pack_material(merged, {}), 21), 255);
    EXPECT_EQ(merged.albedoColor.x, 0.1f);
    // The merge leaves the target's own property bits as they were instead of adding the
    // override's.
    EXPECT_EQ(merged.properties, base.properties);

    MaterialAsset armAndMetal = armOnly;
    armAndMetal.set(EMaterialProperty::Metalness);
    armAndMetal.metalness = 0.5f;
    merged = base;
    material_override_merge(merged, armAndMetal);
    // When Metalness is flagged too, its value wins over the implied 1.
    EXPECT_EQ(merged.metalness, 0.5f);

    MaterialAsset clearsArm;  // names no texture: no implied metalness
    clearsArm.set(EMaterialProperty::ArmTexture);
    merged = base;
    material_override_merge(merged, clearsArm);
    // The flag alone, with the default texture, leaves the base metalness of 0.25.
    EXPECT_EQ(merged.metalness, 0.25f);

    MaterialAsset emissive;
    emissive.set(EMaterialProperty::EmissionTexture);
    emissive.emissionTexture = 5;
    merged = base;
    material_override_merge(merged, emissive);
    // An emission texture without the Emission bit implies white emission (1, 1, 1), replacing the
    // base's 0.5.
    EXPECT_TRUE(test::near(merged.emission, {1.0f, 1.0f, 1.0f}, 0.0f));
    emissive.set(EMaterialProperty::Emission);
    emissive.emission = {2.0f, 0.0f, 0.0f};
    merged = base;
    material_override_merge(merged, emissive);
    // With Emission flagged as well, the explicit value wins over the implied white.
    EXPECT_TRUE(test::near(merged.emission, {2.0f, 0.0f, 0.0f}, 0.0f));

    MaterialAsset everything;
    // With properties 0x1FFFF, every field checked below is copied, including defaults the test
    // never set.
    everything.properties = 0x1FFFF;
    everything.opacity = EMaterialOpacity::Transparent;
    everything.sampler = 12;
    everything.uvScale = {3.0f, 4.0f};
    merged = base;
    material_override_merge(merged, everything);
    EXPECT_EQ(merged.opacity, EMaterialOpacity::Transparent);
    EXPECT_EQ(merged.sampler, 12u);
    EXPECT_EQ(merged.uvScale.y, 4.0f);
    // The albedo comes from the override's default colour, overwriting the base's 0.1.
    EXPECT_EQ(merged.albedoColor.x, 1.0f);
}

TEST_F(GpuRecords, LightsConvertByType) {
    LightAsset spot;
    spot.type = ELightType::Spot;
    spot.color = {1.0f, 0.5f, 0.25f};
    spot.intensity = 4.0f;
    spot.spot().position = {1.0f, 2.0f, 3.0f};
    spot.spot().direction = {0.0f, 0.0f, -5.0f};
    spot.spot().range = 10.0f;
    spot.spot().innerAngle = 30.0f;
    spot.spot().outerAngle = 45.0f;
    GPULight packed = convert_light(spot);
    // Low bits carry the type (spot 2, point 1, area 3, directional 0). Bit 3 is set here and
    // clears only when the directional light sets shadow to false.
    EXPECT_EQ(packed.typeAndFlags, 2u | 8u);
    // Offsets 4–12 hold colour times intensity: (1, 0.5, 0.25) × 4 = (4, 2, 1).
    EXPECT_EQ(float_at(packed, 4), 4.0f);
    EXPECT_EQ(float_at(packed, 8), 2.0f);
    EXPECT_EQ(float_at(packed, 12), 1.0f);
    // Direction starts at 16; (0, 0, -5) normalises to (0, 0, -1).
    EXPECT_EQ(float_at(packed, 24), -1.0f);  // direction z, normalised
    // Position starts at 28, range is at 40, and the angles at 44 and 48 are converted to radians:
    // 30° → 0.5235988 and 45° → 0.7853982.
    EXPECT_EQ(float_at(packed, 28), 1.0f);
    EXPECT_EQ(float_at(packed, 36), 3.0f);
    EXPECT_EQ(float_at(packed, 40), 10.0f);
    EXPECT_FLOAT_EQ(float_at(packed, 44), 0.5235988f);
    EXPECT_FLOAT_EQ(float_at(packed, 48), 0.7853982f);

    LightAsset directional;
    directional.type = ELightType::Directional;
    directional.shadow = false;
    directional.directional().direction = {0.0f, -2.0f, 0.0f};
    packed = convert_light(directional);
    EXPECT_EQ(packed.typeAndFlags, 0u);
    // A directional light stores its direction negated and normalised: (0, -2, 0) becomes (0, 1,
    // 0).
    EXPECT_TRUE(test::near(float3{packed.direction[0], packed.direction[1], packed.direction[2]}, float3{0.0f, 1.0f, 0.0f}, 0.0f));
    directional.directional().direction = {0.0f, 0.0f, 0.0f};
    packed = convert_light(directional);
    // 0x80000000 is the IEEE bit pattern of -0.0f. A zero directional vector comes out as negative
    // zeros, while a zero spot direction stays +0, so the two types treat the vector differently.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(word_at(packed, 16 + 4 * i), 0x80000000u) << "-0 stored";
    spot.spot().direction = {0.0f, 0.0f, 0.0f};
    packed = convert_light(spot);
    // A zero spot direction is stored as +0 in all three components.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(word_at(packed, 16 + 4 * i), 0u) << "+0 stored";

    LightAsset point;
    point.type = ELightType::Point;
    point.point().position = {-1.0f, 0.0f, 2.0f};
    point.point().range = 7.0f;
    packed = convert_light(point);
    // Point lights fill position and range but leave the direction words zero.
    EXPECT_EQ(packed.typeAndFlags, 1u | 8u);
    EXPECT_EQ(float_at(packed, 28), -1.0f);
    EXPECT_EQ(float_at(packed, 40), 7.0f);
    EXPECT_EQ(word_at(packed, 16), 0u);
    // None of the supported types raised an assertion.
    EXPECT_EQ(mLog.assertion_count(), 0u);

    LightAsset area;
    area.type = ELightType::Area;
    area.area().position = {4.0f, 5.0f, 6.0f};
    area.area().range = 3.0f;
    packed = convert_light(area);
    EXPECT_EQ(packed.typeAndFlags, 3u | 8u);
    EXPECT_EQ(float_at(packed, 28), 4.0f);
    // The area light keeps its position but its range packs as 0, and exactly one warning is
    // logged.
    EXPECT_EQ(float_at(packed, 40), 0.0f);
    EXPECT_EQ(mLog.count("Rendering Scene: Light type not supported."), 1u);

    LightAsset unset;  // type 4: no type chosen
    unset.intensity = 2.0f;
    unset.data.point.position = {1.0f, 1.0f, 1.0f};
    packed = convert_light(unset);
    // With no type chosen, only bit 3 is set, intensity is still copied, and the position written
    // through data.point is not.
    EXPECT_EQ(packed.typeAndFlags, 8u);
    EXPECT_EQ(float_at(packed, 4), 2.0f);
    EXPECT_EQ(float_at(packed, 28), 0.0f);
}

TEST_F(GpuRecords, EnvironmentLightsWithAndWithoutTextures) {
    EnvironmentMapAsset envMap;
    envMap.rotation = 90.0f;
    envMap.multiplier = 2.5f;
    envMap.tint = {1.0f, 0.5f, 0.0f};
    GPUEnvLight packed = pack_env_light(envMap, {});
    // Word 0 holds two halves: the multiplier low and the rotation converted to radians high, so
    // 90° gives 1.5707964.
    EXPECT_EQ(word_at(packed, 0), uint32_t(float_to_half(2.5f)) | uint32_t(float_to_half(1.5707964f)) << 16);
    // Tint packs to bytes like albedo: 1 → 255, 0.5 → 127, 0 → 0.
    EXPECT_EQ(word_at(packed, 4), 255u | 127u << 8);
    // With no bindings, the four texture words are all-ones. Zeroes would instead name texture 0.
    for (uint32_t offset : {8u, 12u, 16u, 20u}) EXPECT_EQ(word_at(packed, offset), 0xFFFFFFFFu) << offset;
    EXPECT_EQ(byte_at(packed, 42), 0);
    // Without parallax or SH data, everything from byte 24 to byte 99 is zero.
    for (uint32_t offset = 24; offset < 100; ++offset) EXPECT_EQ(byte_at(packed, offset), 0) << offset;

    uint8_t sh[54];
    for (uint32_t i = 0; i < 54; ++i) sh[i] = uint8_t(i + 1);
    envMap.parallax = EEnvMapParallax::Box;
    envMap.parallax_box_extent = {1.0f, 2.0f, 3.0f};
    envMap.parallax_box_capture_origin = {-1.0f, 0.5f, 0.0f};
    envMap.parallax_box_world_position = {10.0f, 20.0f, 30.0f};
    // The bindings fill the four texture words in order. The fifth value lands in byte 42, and the
    // 54 SH bytes are copied verbatim from offset 44.
    packed = pack_env_light(envMap, {4, 5, 0, 1, 3, sh});
    // Byte 7 records the box parallax mode.
    EXPECT_EQ(byte_at(packed, 7), 1);
    EXPECT_EQ(word_at(packed, 8), 4u);
    EXPECT_EQ(word_at(packed, 12), 5u);
    EXPECT_EQ(word_at(packed, 16), 0u);
    EXPECT_EQ(word_at(packed, 20), 1u);
    EXPECT_EQ(byte_at(packed, 42), 3);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&packed) + 44, sh, 54), 0);
    // Tolerance 0 works because every box component is exactly representable as a half.
    EXPECT_TRUE(test::near(packed.get_box(0), {1.0f, 2.0f, 3.0f}, 0.0f));
    EXPECT_TRUE(test::near(packed.get_box(1), {-1.0f, 0.5f, 0.0f}, 0.0f));
    EXPECT_TRUE(test::near(packed.get_box(2), {10.0f, 20.0f, 30.0f}, 0.0f));
    uint16_t half30;
    std::memcpy(&half30, reinterpret_cast<const uint8_t*>(&packed) + 30, 2);
    // Offset 30 holds the capture origin's x, -1, as a half.
    EXPECT_EQ(half30, float_to_half(-1.0f));
    // The SH block ends at byte 97, so the top half of word 96 is still zero.
    EXPECT_EQ(word_at(packed, 96) >> 16, 0u);
}

TEST_F(GpuRecords, EntityTransformsAndSingularInverses) {
    GPUEntity entity = {};
    const quaternion rotation = quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, 1.5707964f);
    set_entity_transform(entity, {1.0f, 2.0f, 3.0f}, rotation, {2.0f, 1.0f, 0.5f});
    EXPECT_EQ(entity.world, float4x4_from_trs({1.0f, 2.0f, 3.0f}, rotation, {2.0f, 1.0f, 0.5f}));
    // The inverse is checked by multiplying it back, within 1e-5, rather than by comparing it to a
    // recomputed inverse.
    const float4x4 identity = float4x4_mul(entity.world, entity.inverseWorld);
    for (uint32_t r = 0; r < 4; ++r)
        EXPECT_TRUE(test::near(identity[r], float4x4_identity()[r], 1e-5f)) << r;
    // The scale (2, 1, 0.5) is kept as floats from offset 128, after the two 64-byte matrices.
    EXPECT_EQ(float_at(entity, 128), 2.0f);
    EXPECT_EQ(float_at(entity, 136), 0.5f);
    set_entity_transform(entity, {1.0f, 2.0f, 3.0f}, rotation, {0.0f, 1.0f, 1.0f});
    // A zero scale makes the world matrix singular, and the inverse is then stored as all zeros.
    EXPECT_EQ(entity.inverseWorld, float4x4{});
    entity.set_mesh(0x0123456789ABCDEFull);
    // The 64-bit mesh id is split into words: the low word at 144 and the high word at 148.
    EXPECT_EQ(word_at(entity, 144), 0x89ABCDEFu);
    EXPECT_EQ(word_at(entity, 148), 0x01234567u);
}

TEST_F(GpuRecords, SplatChunksAndTints) {
    const quaternion rotation = quaternion_from_axis_angle({0.0f, 0.0f, 1.0f}, 0.5f);
    const SplatChunk chunk = make_splat_chunk(rotation, {2.0f, 3.0f, 4.0f});
    const float3x3 r = quaternion_to_float3x3(rotation);
    EXPECT_EQ(chunk.rotation, r);
    // Each row of scaleRotation is the matching rotation row times that axis's scale: row 0 by 2,
    // row 2 by 4.
    EXPECT_TRUE(test::near(chunk.scaleRotation[0], r[0] * 2.0f, 1e-6f));
    EXPECT_TRUE(test::near(chunk.scaleRotation[2], r[2] * 4.0f, 1e-6f));
    // The raw scale sits at offsets 72, 76 and 80.
    EXPECT_EQ(float_at(chunk, 72), 2.0f);
    EXPECT_EQ(float_at(chunk, 80), 4.0f);

    GaussianSplat splat;
    const float dc[3] = {0.5f, -1.0f, 2.0f};
    for (uint32_t c = 0; c < 3; ++c) splat.shDC[c] = float_to_half(dc[c]);
    for (uint32_t k = 0; k < 45; ++k) splat.shRest[k] = float_to_half(0.125f * float(k) - 2.0f);
    GaussianSplat same = splat;
    scale_splat_color(same, {1.0f, 1.0f, 1.0f});
    // A white tint still re-rounds the DC terms through half, so they are compared within 2e-3
    // rather than bit for bit.
    for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(half_to_float(same.shDC[c]), dc[c], 2e-3f);
    // The higher coefficients are left bit-identical by a white tint.
    for (uint32_t k = 0; k < 45; ++k) EXPECT_EQ(same.shRest[k], splat.shRest[k]) << k;

    GaussianSplat tinted = splat;
    scale_splat_color(tinted, {0.5f, 1.0f, 2.0f});
    // The linear colour 0.5 + 0.2820948 c scales with the tint.
    const float tint[3] = {0.5f, 1.0f, 2.0f};
    // For dc 0.5 the colour is 0.641; tint 0.5 makes it 0.3205, so the stored DC becomes (0.3205 −
    // 0.5) / 0.2820948 ≈ −0.636.
    for (uint32_t c = 0; c < 3; ++c) {
        const float before = 0.5f + 0.2820948f * dc[c];
        EXPECT_NEAR(0.5f + 0.2820948f * half_to_float(tinted.shDC[c]), before * tint[c], 2e-3f) << c;
    }
    // shRest interleaves channels, so index k scales by the tint of channel k mod 3. Index 0 (red)
    // goes from -2 to -1, index 4 (green) is unchanged, and index 44 (blue) goes from 3.5 to 7.
    EXPECT_EQ(half_to_float(tinted.shRest[0]), half_to_float(splat.shRest[0]) * 0.5f);
    EXPECT_EQ(half_to_float(tinted.shRest[4]), half_to_float(splat.shRest[4]));
    EXPECT_EQ(half_to_float(tinted.shRest[44]), half_to_float(splat.shRest[44]) * 2.0f);
}

TEST_F(GpuRecords, VoxelLightFieldPropertiesPlaceTheGrid) {
    LightFieldOctree octree(memory_globals::get_system_allocator());
    octree.center = {1.0f, 0.0f, 0.0f};
    octree.extent = 0.5f;
    octree.auxValue = 0x12345678u;
    octree.valueMin = -2.0f;
    octree.valueMax = 3.1f;
    LightFieldAsset lightField;
    lightField.type = ELightFieldType::SparseGrid;
    lightField.position = {5.0f, 0.0f, 0.0f};
    lightField.scale = {2.0f, 2.0f, 2.0f};
    lightField.tint = {0.5f, 0.25f, 1.0f};
    const VoxelLightFieldProperties p = make_voxel_light_field_properties(lightField, octree);
    // Scale 2 times extent 0.5 gives unit scale, and the expected translation is 4 along x for a
    // position of 5 and a centre of 1.
    EXPECT_EQ(p.world, float4x4_from_trs({4.0f, 0.0f, 0.0f}, quaternion{}, {1.0f, 1.0f, 1.0f}));
    // Translation sits in row 3, so the inverse's row 3 is (-4, 0, 0, 1).
    EXPECT_TRUE(test::near(p.inverseWorld[3], {-4.0f, 0.0f, 0.0f, 1.0f}, 0.0f));
    EXPECT_EQ(word_at(p, 128), 0u);
    EXPECT_EQ(word_at(p, 132), 16u);
    // The step is the value range over 255: (3.1 + 2) / 255 = 0.02. The minimum at 140 is the
    // offset added back.
    EXPECT_EQ(float_at(p, 136), (3.1f - -2.0f) / 255.0f);
    EXPECT_EQ(float_at(p, 140), -2.0f);
    // Offset 144 holds the octree extent and 148 the aux value, copied as raw bits.
    EXPECT_EQ(float_at(p, 144), 0.5f);
    EXPECT_EQ(word_at(p, 148), 0x12345678u);
    EXPECT_EQ(word_at(p, 152), 0u);
    // The tint starts at 160, so green, 0.25, is at 164.
    EXPECT_EQ(float_at(p, 164), 0.25f);
    EXPECT_EQ(word_at(p, 172), 0u);
}

// ---- the camera record ----

class CameraRecord : public GpuRecords {
protected:
    // Starts from a zeroed record, so any field fill leaves alone reads as zero.
    GPUCamera fill(const CameraAsset& camera, const CameraProfileAsset& profile = default_camera_profile()) {
        GPUCamera out = {};
        GPUCamera::fill(camera, profile, out);
        return out;
    }
};

TEST_F(CameraRecord, TheDefaultProfileSeesSixtyDegrees) {
    CameraAsset camera;
    camera.resolution = {1920, 1080};
    camera.position = {1.0f, 2.0f, 3.0f};
    camera.spp = 16;
    camera.denoise = true;
    camera.antiAliasing = EAntiAliasing::SMAA;
    const GPUCamera record = fill(camera);
    // Default profile: 60° stored as a half in radians.
    EXPECT_EQ(record.fov, float_to_half(1.0471976f));
    // The resolution is packed as 16-bit width low and height high.
    EXPECT_EQ(word_at(record, 268), 1920u | 1080u << 16);
    EXPECT_EQ(record.inverseResolution.x, 1.0f / 1920.0f);
    EXPECT_EQ(record.inverseResolution.y, 1.0f / 1080.0f);
    EXPECT_EQ(record.get_resolution(), (uint2{1920, 1080}));
    EXPECT_EQ(word_at(record, 292), 16u);
    EXPECT_TRUE(record.get_denoise());
    EXPECT_EQ(word_at(record, 300), 1u);
    EXPECT_EQ(record.get_anti_aliasing(), 2u);
    EXPECT_EQ(record.get_tone_mapper(), 0u);
    EXPECT_EQ(float_at(record, 272), 1.0f);
    EXPECT_EQ(record.distortionIndex, -1);
    EXPECT_EQ(record.get_sensor_height(), 24.0f);
    EXPECT_EQ(record.get_sensor_resolution_y(), 1440u);
    EXPECT_EQ(record.get_aperture(), 4.0f);
    // The default shutter is 1/24 s, stored as a half.
    EXPECT_EQ(record.shutter, float_to_half(1.0f / 24.0f));
    EXPECT_EQ(record.get_noise_base_iso(), 100.0f);
    EXPECT_TRUE(test::near(record.get_vignette_tint(), {1.0f, 1.0f, 1.0f}, 0.0f));
    // Recomputed from the 1080 rows, the field of view and the 16:9 aspect.
    EXPECT_EQ(record.pixelSpreadAngle, float_to_half(pixel_spread_angle(1080, 1.0471976f, 1920.0f / 1080.0f)));
    // Depth constants from the planes at full precision.
    EXPECT_FLOAT_EQ(record.depthConstants.x, 1.0f - 100.0f / 0.1f);
    EXPECT_FLOAT_EQ(record.depthConstants.w, 1.0f / 0.1f);
    // The matrices come from the stored halves.
    const float4x4 projection =
        float4x4_perspective(half_to_float(record.fov), half_to_float(record.nearPlane), half_to_float(record.farPlane), 1920.0f / 1080.0f);
    // Built from the half-rounded fov and planes, so a consumer reading the record can rebuild
    // exactly the same matrix.
    EXPECT_EQ(record.projection, projection);
    // Row-vector order: the camera's rotation matrix is applied before the projection.
    EXPECT_EQ(record.viewProjection, float4x4_mul(record.rotation, projection));
    EXPECT_EQ(record.inverseViewProjection, float4x4_inverse(record.viewProjection));
    // Defaults must fit every slot without warnings.
    EXPECT_EQ(mLog.lines.size(), 0u) << mLog.dump();
}

// The camera's quaternion is its orientation in the world: what lies along its
// own forward axis (-Z turned by the orientation) projects to the centre of
// the view, and what lies along its own right axis to the right of it.
TEST_F(CameraRecord, ARotatedCameraSeesAlongItsOrientation) {
    // Identity, a half turn left, an eighth turn right, a tilt up, and an oblique axis.
    const quaternion orientations[] = {
        {0.0f, 0.0f, 0.0f, 1.0f},
        quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, 1.5707964f),   // turned left
        quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, -0.7853982f),  // turned right
        quaternion_from_axis_angle({1.0f, 0.0f, 0.0f}, 0.5f),         // looking up
        quaternion_from_axis_angle(normalize(float3{1.0f, 2.0f, -3.0f}), 2.0f),
    };
    for (const quaternion& orientation : orientations) {
        CameraAsset camera;
        camera.resolution = {64, 64};
        camera.rotation = orientation;
        const GPUCamera record = fill(camera);
        // The record holds the orientation as halves: project with what it holds.
        const quaternion held = record.get_rotation();
        const float3 forward = quaternion_rotate(float3{0.0f, 0.0f, -1.0f}, held);
        const float3 right = quaternion_rotate(float3{1.0f, 0.0f, 0.0f}, held);
        auto ndc = [&](float3 p) {
            // A row vector times the matrix, matching the record's row-major convention.
            const float4 clip = float4{p.x, p.y, p.z, 1.0f} * record.viewProjection;
            // Positive w means the point lies in front of the camera.
            EXPECT_GT(clip.w, 0.0f);
            return float2{clip.x / clip.w, clip.y / clip.w};
        };
        const float2 ahead = ndc(10.0f * forward);
        EXPECT_NEAR(ahead.x, 0.0f, 1e-3f);
        EXPECT_NEAR(ahead.y, 0.0f, 1e-3f);
        // A point 2 to the camera's right of the forward point must land clearly right of centre,
        // which catches a mirrored or inverted orientation.
        EXPECT_GT(ndc(10.0f * forward + 2.0f * right).x, 0.1f);
    }
}

// A profile's ISO range with the ISO and maximum the record should report back.
struct IsoCase {
    float iso, minISO, maxISO;
    float storedIso, storedMax;
};

TEST_F(CameraRecord, ExposureIsClampedIntoTheSensorsRange) {
    // ISO is clamped into [minISO, maxISO], and both values are then limited to the half maximum
    // 65504. A zero ISO with minimum 0 reads back as 0.0009765625, not 0.
    const IsoCase cases[] = {
        {10.0f, 50.0f, 51200.0f, 50.0f, 51200.0f},
        {100000.0f, 50.0f, 51200.0f, 51200.0f, 51200.0f},
        {100000.0f, 50.0f, 100000.0f, 65504.0f, 65504.0f},
        {0.0f, 0.0f, 100.0f, 0.0009765625f, 100.0f},
    };
    for (const IsoCase& c : cases) {
        CameraProfileAsset profile;
        profile.sensor.exposure.iso = c.iso;
        profile.sensor.exposure.minISO = c.minISO;
        profile.sensor.exposure.maxISO = c.maxISO;
        const GPUCamera record = fill(CameraAsset{}, profile);
        EXPECT_EQ(record.get_iso(), c.storedIso) << c.iso;
        EXPECT_EQ(record.get_max_iso(), c.storedMax) << c.iso;
    }
    CameraProfileAsset negative;
    negative.lens.aperture.apertureFStops = -2.0f;
    negative.sensor.exposure.shutterSpeed = -0.5f;
    const GPUCamera record = fill(CameraAsset{}, negative);
    // A negative f-stop and shutter store zero bits, not negative halves.
    EXPECT_EQ(record.aperture, 0u);
    EXPECT_EQ(record.shutter, 0u);
}

TEST_F(CameraRecord, FillingRestartsTheAccumulationAndKeepsForeignBits) {
    CameraAsset camera;
    GPUCamera record = {};
    record.frameIndex = 41;
    record.flags = 0x10u;
    record.toneMapping = 0xC0u | 0x3Fu;
    CameraProfileAsset profile;
    profile.colorManagement.toneMapper = EToneMapper::LUT;
    camera.antiAliasing = EAntiAliasing::MSAA4x;
    // Fills an existing record in place, so fields fill does not rewrite keep their prior values.
    GPUCamera::fill(camera, profile, record);
    // The frame index goes back to 0, which restarts accumulation after any camera change.
    EXPECT_EQ(record.get_frame_index(), 0u);
    // Bit 0x10 is not one of fill's bits and survives.
    EXPECT_EQ(record.flags, 0x10u);
    // The low six bits are rewritten to 4 << 3 | 4 from the LUT tone mapper and MSAA4x, while the
    // 0xC0 bits are kept.
    EXPECT_EQ(record.toneMapping, 0xC0u | 4u << 3 | 4u);
}

TEST_F(CameraRecord, PlanesOutsideTheHalfRangeAreClampedWithAWarning) {
    CameraAsset camera;
    camera.nearPlane = 0.0f;
    camera.farPlane = 1.0e6f;
    const GPUCamera record = fill(camera);
    // A zero near plane is raised to kCameraNearestPlane, and a far plane past the half range is
    // lowered to 65504.
    EXPECT_EQ(record.get_near_plane(), kCameraNearestPlane);
    EXPECT_EQ(record.get_far_plane(), 65504.0f);
    // The depth constants use the clamped planes, not the requested 0 and 1e6.
    EXPECT_EQ(record.depthConstants.y, 65504.0f / kCameraNearestPlane);
    EXPECT_EQ(record.depthConstants.w, 1.0f / kCameraNearestPlane);
    for (uint32_t r = 0; r < 4; ++r) {
        for (float v : {record.projection[r].x, record.projection[r].y, record.projection[r].z, record.projection[r].w})
            EXPECT_TRUE(std::isfinite(v)) << "row " << r;
    }
    // Distinct entries show the projection still spreads depth after clamping.
    EXPECT_NE(record.projection[2].z, record.projection[3].z) << "depth is not flat";
    // Both clamps together produce a single warning.
    EXPECT_EQ(mLog.count_containing("outside what the camera record holds"), 1u);
}

// A camera ray's direction (view_ray_world, as the shaders take it) from
// the record's rotation and projection: towards the point a pixel shows,
// and the same at every near and far plane the record holds, up to a ratio
// of 10^9 where the inverse view-projection no longer gives it.
TEST_F(CameraRecord, ACameraRayPointsAtWhatItsPixelShowsAtEveryNearAndFarPlane) {
    // Near/far pairs include the half maximum, the smallest near plane, and a narrow 1–2 range.
    const float planes[][2] = {{0.1f, 100.0f}, {0.001f, 65504.0f}, {0.0001f, 10000.0f}, {kCameraNearestPlane, 65504.0f}, {1.0f, 2.0f}};
    const float3 points[] = {{0.0f, 0.0f, -3.0f}, {1.5f, -0.7f, -2.0f}, {-4.0f, 2.5f, -6.0f}, {0.2f, 0.1f, -0.01f}};
    CameraAsset camera;
    camera.resolution = {64, 48};
    camera.position = {1.0f, 2.0f, 3.0f};
    camera.rotation = quaternion_from_axis_angle(normalize(float3{1.0f, 2.0f, -3.0f}), 0.6f);
    camera.nearPlane = 0.1f;
    camera.farPlane = 100.0f;
    // Reference record for the exact-equality check: rays must not depend on the planes.
    const GPUCamera usual = fill(camera);
    for (const auto& plane : planes) {
        camera.nearPlane = plane[0];
        camera.farPlane = plane[1];
        const GPUCamera record = fill(camera);
        for (const float3& local : points) {
            // A point in front of the camera, seen in the view as the camera holds its orientation.
            const float3 world = camera.position + quaternion_rotate(local, record.get_rotation());
            // Takes the camera position separately, so the clip position is formed from the offset
            // to the camera.
            const float4 clip = gpu::view_clip_position(record.viewProjection, record.get_position(), world);
            const float2 ndc = {clip.x / clip.w, clip.y / clip.w};
            const float3 ray = gpu::view_ray_world(record.rotation, record.projection, ndc);
            EXPECT_TRUE(test::near(normalize(ray), normalize(world - camera.position), 2e-5f)) << plane[0] << " " << plane[1];
            // Bit-identical rays at every plane pair show that only rotation and the
            // plane-independent projection terms feed the direction.
            EXPECT_EQ(ray, gpu::view_ray_world(usual.rotation, usual.projection, ndc)) << plane[0] << " " << plane[1];
        }
    }
}

TEST_F(CameraRecord, SensorRowsBeyondSixteenBitsAreReported) {
    CameraProfileAsset profile;
    profile.sensor.sensorResolutionY = 70000;
    const GPUCamera record = fill(CameraAsset{}, profile);
    // Only the low 16 bits are kept: 70000 − 65536 = 4464.
    EXPECT_EQ(record.get_sensor_resolution_y(), 70000u & 0xFFFFu);
    // The overflow is reported once, with the full requested value.
    EXPECT_EQ(mLog.count("set_sensor_resolution_y: 70000 photosite rows does not fit the 16 bit slot."), 1u);
}

}  // namespace
}  // namespace vorn
