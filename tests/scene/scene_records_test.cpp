/*
 * Checks the in-memory scene records without reading or writing any file: what a new scene and
 * each record type hold by default, that the type-specific views of an instance or a light share
 * the same bytes, that growing arrays appends default records, and that shrinking the animation
 * array frees the frames of the tracks it drops. Each test runs in the SceneTest fixture, so a
 * leak or leftover scratch memory also fails it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "scene/scene_asset.h"
#include "tests/scene/scene_compare.h"
#include "tests/scene/scene_test_env.h"
#include "tests/support/counting_allocator.h"

namespace vorn {
namespace {

using test::expect_same;

class SceneRecords : public test::SceneTest {};

TEST_F(SceneRecords, NewSceneIsEmptyWithoutVersion) {
    SceneAsset scene(system());
    // A version of 0xFFFFFFFF marks a scene whose version was never set; DocumentedLosses shows
    // such a scene reads back as version 1.
    EXPECT_EQ(scene.version, 0xFFFFFFFFu);
    EXPECT_EQ(scene.rootFolder, 0u);
    EXPECT_EQ(scene.allocator(), system());
    EXPECT_EQ(scene.instanceArray.allocator(), system());
    EXPECT_EQ(scene.lightFieldArray.allocator(), system());
    EXPECT_TRUE(scene.instanceArray.empty() && scene.lightArray.empty() && scene.cameraArray.empty() &&
                scene.envMapArray.empty() && scene.animationArray.empty() && scene.lightFieldArray.empty());
}

TEST_F(SceneRecords, Defaults) {
    InstanceAsset instance;
    EXPECT_EQ(instance.uuid, kUnassignedUUID);
    EXPECT_EQ(instance.type, EInstanceType::Mesh);
    EXPECT_EQ(instance.rotation, (quaternion{0, 0, 0, 1}));
    EXPECT_EQ(instance.scale, (float3{1, 1, 1}));
    EXPECT_EQ(instance.data.words[0], 0u);
    EXPECT_EQ(instance.data.words[1], 0u);
    EXPECT_TRUE(instance.enabled);
    EXPECT_FALSE(instance.smooth || instance.convertAxis);
    EXPECT_EQ(instance.matOverride.properties, 0u);

    MaterialAsset material;
    // Pins the record at 112 bytes, so adding or widening a material field fails here first.
    EXPECT_EQ(sizeof(MaterialAsset), 112u);
    EXPECT_EQ(material.albedoColor, (float4{1, 1, 1, 1}));
    EXPECT_EQ(material.perceptualRoughness, 1.0f);
    EXPECT_EQ(material.cutOff, 0.5f);
    EXPECT_EQ(material.uvScale, (float2{1, 1}));
    EXPECT_EQ(material.normalMode, ENormalMode::Flip);
    EXPECT_EQ(material.sampler, 0u);

    CameraAsset camera;
    EXPECT_EQ(camera.resolution, (uint2{256, 256}));
    EXPECT_EQ(camera.nearPlane, 0.1f);
    EXPECT_EQ(camera.farPlane, 100.0f);
    EXPECT_EQ(camera.spp, 1u);
    EXPECT_EQ(camera.antiAliasing, EAntiAliasing::Off);

    LightAsset light;
    EXPECT_EQ(uint32_t(light.type), 4u);
    EXPECT_EQ(light.color, (float3{1, 1, 1}));
    EXPECT_EQ(light.intensity, 1.0f);
    EXPECT_EQ(light.unit, ELightUnit::Lux);
    EXPECT_TRUE(light.shadow);

    EnvironmentMapAsset envMap;
    EXPECT_EQ(envMap.multiplier, 1.0f);
    EXPECT_EQ(envMap.layout, EEnvMapLayout::LongLat);
    EXPECT_EQ(envMap.parallax, EEnvMapParallax::Off);

    AnimationAsset animation(system());
    EXPECT_EQ(uint32_t(animation.type), 1u);
    EXPECT_EQ(animation.targetUUID, kUnassignedUUID);
    EXPECT_EQ(animation.frameArray.allocator(), system());

    FrameAsset frame;
    EXPECT_EQ(frame.timeStamp, 0.0f);
    EXPECT_EQ(frame.transform.rotation, (quaternion{0, 0, 0, 1}));

    LightFieldAsset lightField;
    EXPECT_EQ(lightField.type, ELightFieldType::GaussianField);
    EXPECT_EQ(lightField.tint, (float3{1, 1, 1}));
}

TEST_F(SceneRecords, NewLightsOfEveryTypeStartFromOneSharedDefault) {
    LightAsset light;
    // The directional direction and the spot position both read {0, 1, 0}, so the default is
    // written once into the storage the views share, not once per light type.
    EXPECT_EQ(light.directional().direction, (float3{0, 1, 0}));
    EXPECT_EQ(light.spot().position, (float3{0, 1, 0}));
    EXPECT_EQ(light.spot().range, 0.0f);
    EXPECT_EQ(light.spot().direction, (float3{0, 0, 0}));
    EXPECT_EQ(light.spot().outerAngle, 0.0f);
    EXPECT_EQ(light.spot().innerAngle, 0.0f);
    EXPECT_EQ(light.area().shape, EAreaShape::Rectangle);
    // The area rotation is all zeros, not the identity, because it overlays the spot direction and
    // outer angle, which start at zero.
    EXPECT_EQ(light.area().rotation, (quaternion{0, 0, 0, 0}));
}

TEST_F(SceneRecords, TypeSpecificViewsOverlay) {
    InstanceAsset instance;
    // The 64-bit mesh uri is written through one view and read through the others, which all start
    // at the same bytes.
    instance.mesh().uri = 0x1122334455667788ull;
    instance.type = EInstanceType::SubScene;
    EXPECT_EQ(instance.subScene().uri, 0x1122334455667788ull);
    // The 32-bit fields read 0x55667788, the low half of the uri, which on a little-endian target
    // is its first four bytes.
    EXPECT_EQ(uint32_t(instance.primitive().type), 0x55667788u);
    EXPECT_EQ(instance.dynamicMesh().numVertices, 0x55667788u);

    LightAsset light;
    light.spot().direction = {1, 2, 3};
    light.spot().outerAngle = 4;
    light.spot().innerAngle = 1.0f;
    // Direction {1, 2, 3} followed by outerAngle 4 fill the area rotation as {1, 2, 3, 4}, so
    // outerAngle sits directly after direction in the overlay.
    EXPECT_EQ(light.area().rotation, (quaternion{1, 2, 3, 4}));
    uint32_t innerBits;
    // The float's bits are copied rather than cast, because a cast would convert the value 1.0
    // instead of giving the raw bits that the shape overlays.
    std::memcpy(&innerBits, &light.spot().innerAngle, 4);
    EXPECT_EQ(uint32_t(light.area().shape), innerBits);
}

// A resize appends default-constructed records; each animation record must also get the scene's
// allocator for its frame array, which the last check confirms.
TEST_F(SceneRecords, GrowingArraysAppendDefaultRecords) {
    SceneAsset scene(system());
    scene.instanceArray.resize(3);
    scene.lightArray.resize(2);
    scene.cameraArray.resize(2);
    scene.envMapArray.resize(2);
    scene.animationArray.resize(2);
    scene.lightFieldArray.resize(2);
    expect_same(scene.instanceArray[2], InstanceAsset{});
    expect_same(scene.lightArray[1], LightAsset{});
    expect_same(scene.cameraArray[1], CameraAsset{});
    expect_same(scene.envMapArray[1], EnvironmentMapAsset{});
    expect_same(scene.animationArray[1], AnimationAsset(system()));
    expect_same(scene.lightFieldArray[1], LightFieldAsset{});
    EXPECT_EQ(scene.animationArray[1].frameArray.allocator(), system());
}

TEST_F(SceneRecords, DroppedTracksReleaseTheirFrames) {
    test::CountingAllocator counting;
    {
        SceneAsset scene(&counting);
        scene.animationArray.resize(3);
        for (AnimationAsset& track : scene.animationArray) track.frameArray.resize(4);
        const size_t withFrames = counting.live_count();
        // Three tracks with four frames each: one block for the track array and one frame block
        // per track gives 1 + 3 = 4 live blocks.
        EXPECT_EQ(withFrames, 4u);  // the track array and three frame arrays
        scene.animationArray.resize(1);
        // Shrinking to one track frees the two dropped frame arrays, 4 − 2 = 2, and the track
        // array is not given a new block.
        EXPECT_EQ(counting.live_count(), 2u);
    }
    // Leaving the scope destroys the scene, which releases the last track's frames and the track
    // array.
    EXPECT_EQ(counting.live_count(), 0u);
    EXPECT_EQ(counting.foreignFrees, 0u);
}

}  // namespace
}  // namespace vorn
