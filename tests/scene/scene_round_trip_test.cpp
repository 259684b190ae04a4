/*
 * Writes scenes to JSON with write_scene and reads them back with scene_from_json or parse_scene,
 * checking that every record survives and that the text is a fixed point of one read followed by
 * one write. The fixture's fill builds one scene with non-default values in most fields, fill_many
 * builds large scenes for the memory tests, and write returns the writer's output as a
 * std::string. Two tests starve the writer's thread scratch memory to check that it either writes
 * the whole file or writes nothing. The last test pins the values the format does not carry.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/quaternion.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"
#include "tests/scene/scene_compare.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/capture_logger.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

using test::expect_same;

class SceneRoundTrip : public test::SceneTest {
protected:
    // A scene that uses every instance type, every light type, a box
    // environment map, an animation and both light-field types, with values
    // that are not the defaults wherever the file can carry them. Rotations
    // are exact unit quaternions, since the reader normalises what it reads.
    void fill(SceneAsset& scene) {
        // Set to 1 because a scene whose version is unset reads back as 1, which would make
        // expect_same fail.
        scene.version = 1;
        scene.rootFolder = id("assets/scene");

        InstanceAsset& primitive = scene.instanceArray.push_default();
        primitive.uuid = 11;
        primitive.name = id("floor");
        primitive.position = {0.1f, -2.5f, 3e-8f};
        // Each component squared is 0.25 and the four add up to exactly 1, so normalising on read
        // leaves every bit unchanged.
        primitive.rotation = {0.5f, -0.5f, 0.5f, 0.5f};
        primitive.scale = {10, 1, 10};
        primitive.smooth = true;
        primitive.type = EInstanceType::Primitive;
        primitive.primitive().type = EPrimitiveType::Plane;
        MaterialAsset& m = primitive.matOverride;
        m.opacity = EMaterialOpacity::Transparent;
        m.clipping = EMaterialClipping::On;
        m.sidedness = EMaterialSidedness::Double;
        m.normalMode = ENormalMode::Off;
        m.albedoColor = {0.2f, 0.3f, 0.4f, 0.5f};
        m.emission = {1, 0.5f, 0};
        m.perceptualRoughness = 0.35f;
        m.metalness = 0.9f;
        m.cutOff = 0.25f;
        m.anisotropy = -0.5f;
        m.features = EMaterialFeatures::Anisotropy;
        m.uvScale = {4, 2};
        m.albedoTexture = id("textures/floor_albedo.png");
        m.normalTexture = id("textures/floor_normal.png");
        m.armTexture = id("textures/floor_arm.png");
        m.emissionTexture = id("textures/floor_emission.png");
        m.sampler = id("aniso16_wrap");
        // The mask selects which override fields are written; a field whose bit is clear is not
        // written, so setting many bits lets the values above take part in the round trip.
        m.properties = 0x1FFFF;

        InstanceAsset& dynamic = scene.instanceArray.push_default();
        dynamic.uuid = 12;
        dynamic.name = id("cloth");
        dynamic.convertAxis = true;
        dynamic.type = EInstanceType::DynamicMesh;
        dynamic.dynamicMesh().numVertices = 1024;
        dynamic.dynamicMesh().numTriangles = 1800;
        dynamic.dynamicMesh().dynamicConnectivity = true;
        // Only two bits are set, so this override checks that a partial mask keeps just metalness
        // and UV scale while the other fields stay at their defaults.
        dynamic.matOverride.properties = EMaterialProperty::Metalness | EMaterialProperty::UVScale;
        dynamic.matOverride.metalness = 0.5f;
        dynamic.matOverride.uvScale = {0.5f, 0.5f};

        InstanceAsset& mesh = scene.instanceArray.push_default();
        mesh.uuid = 13;
        mesh.name = id("robot");
        mesh.type = EInstanceType::Mesh;
        mesh.mesh().uri = id("meshes/robot.gltf");

        InstanceAsset& subScene = scene.instanceArray.push_default();
        subScene.uuid = 14;
        subScene.type = EInstanceType::SubScene;
        subScene.subScene().uri = id("rooms/kitchen.json");
        subScene.position = {-1, 0, 1};

        CameraAsset& camera = scene.cameraArray.push_default();
        camera.uuid = 21;
        camera.position = {0, 1.7f, 5};
        // A half turn about y, exactly unit length, so it survives normalisation.
        camera.rotation = {0, 1, 0, 0};
        camera.resolution = {1920, 1080};
        camera.nearPlane = 0.01f;
        camera.farPlane = 1000;
        camera.spp = 64;
        camera.denoise = true;
        camera.antiAliasing = EAntiAliasing::MSAA8x;
        camera.cameraProfileURI = id("profiles/cinema.json");
        // A second camera left at defaults except for SMAA, so the writer also meets a record that
        // is almost all defaults.
        scene.cameraArray.push_default().antiAliasing = EAntiAliasing::SMAA;

        LightAsset& directional = scene.lightArray.push_default();
        directional.uuid = 31;
        directional.type = ELightType::Directional;
        directional.directional().direction = {0.5f, -0.70710677f, 0.5f};
        directional.intensity = 100000;
        directional.unit = ELightUnit::Lux;

        LightAsset& point = scene.lightArray.push_default();
        point.uuid = 32;
        point.type = ELightType::Point;
        point.point().position = {1, 2, 3};
        point.point().range = 15;
        point.color = {1, 0.9f, 0.8f};
        point.unit = ELightUnit::Lumen;
        point.shadow = false;

        LightAsset& spot = scene.lightArray.push_default();
        spot.uuid = 33;
        spot.type = ELightType::Spot;
        spot.spot().position = {0, 4, 0};
        spot.spot().direction = {0, -1, 0};
        spot.spot().range = 12;
        spot.spot().innerAngle = 20;
        spot.spot().outerAngle = 35;
        spot.unit = ELightUnit::Candela;

        LightAsset& area = scene.lightArray.push_default();
        area.uuid = 34;
        area.type = ELightType::Area;
        area.area().position = {0, 3, 0};
        area.area().rotation = {1, 0, 0, 0};
        area.area().range = 8;
        area.unit = ELightUnit::Nit;
        area.intensity = 2.5f;

        // Keeps the default uuid and changes only the unit, so EV100 is covered without other
        // fields.
        LightAsset& ev = scene.lightArray.push_default();
        ev.type = ELightType::Point;
        ev.unit = ELightUnit::EV100;

        EnvironmentMapAsset& envMap = scene.envMapArray.push_default();
        envMap.uuid = 41;
        envMap.rotation = 45;
        envMap.multiplier = 0.75f;
        envMap.tint = {1, 0.95f, 0.9f};
        envMap.layout = EEnvMapLayout::HorizontalCross;
        envMap.texture = id("env/studio.hdr");
        envMap.parallax = EEnvMapParallax::Box;
        envMap.parallax_box_extent = {8, 3, 6};
        envMap.parallax_box_capture_origin = {0, 1.5f, 0};
        envMap.parallax_box_world_position = {0, 1.5f, -1};

        AnimationAsset& animation = scene.animationArray.push_default();
        animation.uuid = 51;
        animation.targetUUID = 13;
        animation.type = EAnimationType::Transform;
        for (int i = 0; i < 3; ++i) {
            FrameAsset& frame = animation.frameArray.push_default();
            // Frame times come out as 0, 0.1 and 0.2, and only the middle frame turns, by half a
            // turn about y.
            frame.timeStamp = 0.1f * float(i);
            frame.transform.position = {float(i), 0, -float(i)};
            frame.transform.rotation = i == 1 ? quaternion{0, 1, 0, 0} : quaternion{0, 0, 0, 1};
        }

        LightFieldAsset& splats = scene.lightFieldArray.push_default();
        splats.uuid = 61;
        splats.type = ELightFieldType::GaussianField;
        splats.uri = id("captures/garden.spz");
        splats.position = {1, 0, 0};
        splats.scale = {2, 2, 2};
        splats.tint = {0.9f, 0.9f, 1};

        LightFieldAsset& grid = scene.lightFieldArray.push_default();
        grid.uuid = 62;
        grid.type = ELightFieldType::SparseGrid;
        grid.uri = id("captures/garden.grid");
        // Exactly unit length, like the other rotations here, so the reader's normalisation leaves
        // it as it is.
        grid.rotation = {0, 0, -1, 0};
    }

    // as_string drops the final character of the output, so the returned text does not contain the
    // writer's terminator.
    std::string write(const SceneAsset& scene, bool pretty) {
        PodArray<char> out(system());
        write_scene(scene, out, pretty);
        return as_string(out);
    }
};

TEST_F(SceneRoundTrip, WhatTheWriterProducesReadsBackTheSame) {
    // Both output styles must round-trip, and each must reproduce its own text byte for byte on a
    // second write.
    for (bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        SceneAsset scene(system());
        fill(scene);
        test::CaptureLogger log;
        const std::string text = write(scene, pretty);
        SceneAsset back(system());
        ASSERT_TRUE(scene_from_json(test::FileBytes(text), back));
        // An empty log means the reader reported nothing about the file.
        EXPECT_EQ(log.dump(), "");
        expect_same(back, scene);
        // And again: the text is a fixed point.
        EXPECT_EQ(write(back, pretty), text);
    }
}

TEST_F(SceneRoundTrip, RotationsReadBackUnchanged) {
    // Rotations normalised in single precision are unit only to float
    // rounding; reading them must keep every bit so that a written scene is a
    // fixed point of reading and writing.
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    SceneAsset scene(system());
    for (int i = 0; i < 1000; ++i) {
        InstanceAsset& instance = scene.instanceArray.push_default();
        instance.type = EInstanceType::Primitive;
        instance.primitive().type = EPrimitiveType::Box;
        // Normally distributed components, normalised, point in directions spread over the whole
        // sphere, so many rotations are unit only to float rounding.
        instance.rotation = quaternion_normalize({normal(random), normal(random), normal(random), normal(random)});
    }
    const std::string text = write(scene, false);
    SceneAsset back(system());
    ASSERT_TRUE(scene_from_json(test::FileBytes(text), back));
    ASSERT_EQ(back.instanceArray.size(), 1000u);
    uint32_t changed = 0;
    // Counts the instances whose rotation differs in any component after reading.
    for (uint32_t i = 0; i < 1000; ++i) changed += back.instanceArray[i].rotation == scene.instanceArray[i].rotation ? 0 : 1;
    EXPECT_EQ(changed, 0u);
    EXPECT_TRUE(write(back, false) == text) << "the second export differs from the first";
}

// Many named mesh instances: a file of several hundred bytes per instance.
void fill_many(SceneAsset& scene, int count) {
    scene.version = 1;
    for (int i = 0; i < count; ++i) {
        InstanceAsset& instance = scene.instanceArray.push_default();
        instance.uuid = uint64_t(i);
        instance.name = StringCache::get_instance()->intern(("part_" + std::to_string(i)).c_str());
        instance.type = EInstanceType::Mesh;
        instance.mesh().uri = StringCache::get_instance()->intern(("meshes/part_" + std::to_string(i) + ".obj").c_str());
        instance.position = {float(i), 0.5f, -0.25f};
        instance.matOverride.properties = uint32_t(EMaterialProperty::Metalness);
        instance.matOverride.metalness = 0.75f;
    }
}

// Reads 5000 instances through a 256 KiB scratch allocator, so the parser must work beyond what
// its scratch can hold, then writes with almost no thread scratch left.
TEST_F(SceneRoundTrip, ScenesLargerThanTheScratchReadBack) {
    SceneAsset scene(system());
    fill_many(scene, 5000);
    const std::string text = write(scene, true);
    LinearAllocator small(system(), 256 * 1024);
    // Four times 256 KiB is 1,048,576 bytes, so the text must be more than a megabyte.
    ASSERT_GT(text.size(), 4 * small.mMemory.mSize);
    {
        // The scope resets the small allocator's offset when the block ends.
        LinearAllocatorScope scope(&small);
        SceneAsset back(system());
        test::CaptureLogger log;
        ASSERT_TRUE(parse_scene(test::FileBytes(text), back, small));
        EXPECT_EQ(log.dump(), "");
        expect_same(back, scene);
    }
    // Written with almost nothing left in the thread's scratch, the text is the same.
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    // Without this scope, the 16 KiB reservation below would remain, and TearDown would report
    // scratch memory left behind.
    LinearAllocatorScope scope(linear);
    // Takes all but 16 KiB of the thread scratch, leaving the writer almost nothing to work in.
    ASSERT_NE(linear->allocate(linear->mMemory.mSize - (16 << 10), 8), nullptr);
    EXPECT_TRUE(write(scene, true) == text);
}

// Writes 3000 instances with 16 KiB of scratch and an overflow allocator capped at rising byte
// limits; each write must give either the whole text or nothing plus one log line.
TEST_F(SceneRoundTrip, RefusedMemoryWritesNothing) {
    SceneAsset scene(system());
    fill_many(scene, 3000);
    const std::string text = write(scene, false);
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    bool wrote = false;
    // The limits are 0, 1100 KiB, 2 MiB, 3 MiB, 5 MiB and no limit.
    for (uint64_t limit : {uint64_t(0), uint64_t(1100) << 10, uint64_t(2) << 20, uint64_t(3) << 20, uint64_t(5) << 20, UINT64_MAX}) {
        SCOPED_TRACE(limit);
        test::CountingAllocator overflow;
        overflow.byteLimit = limit;
        test::CaptureLogger log;
        // The output array uses the system allocator and is made outside the scope, so it does not
        // draw on the scratch being starved.
        PodArray<char> out(system());
        {
            // The writer's scratch has 16 KiB left; the rest must come from overflow.
            LinearAllocatorScope scope(linear);
            ASSERT_NE(linear->allocate(linear->mMemory.mSize - (16 << 10), 8), nullptr);
            write_scene(scene, out, false, &overflow);
        }
        if (out.size() == 0) {
            EXPECT_EQ(log.count("json_write_text: the document could not be built in the memory available."), 1u) << log.dump();
        } else {
            EXPECT_TRUE(as_string(out) == text) << "a written file is whole";
            EXPECT_EQ(log.dump(), "");
            wrote = true;
        }
        if (limit == 0) {
            // With a limit of zero, overflow can supply nothing, so nothing may be written.
            EXPECT_EQ(out.size(), 0u);
        }
        // Each write must return every byte it took from overflow, whether it succeeded or not.
        EXPECT_EQ(overflow.live_count(), 0u);
    }
    // At least one of the limits must allow a complete file.
    EXPECT_TRUE(wrote);
}

// Pins the values the format does not carry: a disabled instance reads back enabled, the features
// override is lost, the tube shape reads back as a rectangle, and an unset version reads back as
// 1.
TEST_F(SceneRoundTrip, DocumentedLosses) {
    SceneAsset scene(system());
    InstanceAsset& instance = scene.instanceArray.push_default();
    instance.type = EInstanceType::Primitive;
    instance.primitive().type = EPrimitiveType::Sphere;
    instance.enabled = false;
    instance.matOverride.properties = uint32_t(EMaterialProperty::Features);
    instance.matOverride.features = EMaterialFeatures::Anisotropy;
    instance.matOverride.metalness = 0.5f;  // no bit: not written
    LightAsset& area = scene.lightArray.push_default();
    area.type = ELightType::Area;
    area.area().shape = EAreaShape::Tube;
    scene.version = 0xFFFFFFFFu;

    SceneAsset back(system());
    ASSERT_TRUE(scene_from_json(test::FileBytes(write(scene, false)), back));
    EXPECT_EQ(back.version, 1u);
    ASSERT_EQ(back.instanceArray.size(), 1u);
    EXPECT_TRUE(back.instanceArray[0].enabled);
    // The whole override reads back as the default, with its property mask too, so neither the
    // Features bit nor its value was kept.
    expect_same(back.instanceArray[0].matOverride, MaterialAsset{});
    ASSERT_EQ(back.lightArray.size(), 1u);
    // The reader keeps the area light but not its shape, so the shape reads back as the default.
    EXPECT_EQ(back.lightArray[0].area().shape, EAreaShape::Rectangle);
}

}  // namespace
}  // namespace vorn
