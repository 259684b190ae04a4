#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/quaternion.h"
#include "loading/scene_instance.h"
#include "tests/loading/scene_loading_fixture.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class KeyframeAnimation : public test::SceneLoadingTest {
protected:
    // A description with one mesh instance per position, each with uuid 100 + i.
    static void add_instances(SceneAsset& description, const std::vector<float3>& positions) {
        for (size_t i = 0; i < positions.size(); ++i) {
            InstanceAsset instance;
            instance.uuid = 100 + i;
            instance.type = EInstanceType::Mesh;
            instance.position = positions[i];
            description.instanceArray.push_back(instance);
        }
    }

    // A track for target through the given x positions, with the given stamps.
    static void add_track(SceneAsset& description, uint64_t target, const std::vector<float>& xs, std::vector<float> stamps = {}) {
        description.animationArray.resize(description.animationArray.size() + 1);
        AnimationAsset& added = description.animationArray[description.animationArray.size() - 1];
        added.targetUUID = target;
        for (size_t k = 0; k < xs.size(); ++k) {
            FrameAsset frame;
            frame.timeStamp = k < stamps.size() ? stamps[k] : float(k);
            frame.transform.position = {xs[k], 0, 0};
            frame.transform.rotation = quaternion_rotation_y(xs[k]);
            added.frameArray.push_back(frame);
        }
    }

    SceneInstance* build(const SceneAsset& description) {
        SceneInstance* scene = new (system()->allocate(sizeof(SceneInstance), alignof(SceneInstance))) SceneInstance(system());
        scene->add_scene(description, SceneTransform{});
        return scene;
    }
};

TEST_F(KeyframeAnimation, TimesMapOntoKeyframes) {
    struct Case {
        const char* name;
        std::vector<float> keys;  // x of each keyframe
        float t;
        float x;  // expected position.x
    };
    const std::vector<Case> cases = {
        {"halfway between two", {0, 1}, 0.005f, 0.5f},
        {"a whole period is keyframe 0 again", {0, 1}, 0.01f, 0.0f},
        {"past a period", {0, 1}, 0.0125f, 0.25f},
        {"start", {0, 1}, 0.0f, 0.0f},
        {"three: between 1 and 2", {0, 1, 3}, 0.015f, 2.0f},
        {"three: the period", {0, 1, 3}, 0.02f, 0.0f},
        {"many periods on", {0, 1, 3}, 1.005f, 0.5f},
        {"one keyframe holds it", {4}, 0.37f, 4.0f},
        {"one keyframe at 0", {4}, 0.0f, 4.0f},
        {"negative time wraps into the loop", {0, 1}, -0.0025f, 0.75f},
        {"negative time, three keys", {0, 1, 3}, -0.005f, 2.0f},
        {"large negative time", {0, 1, 3}, -1.005f, 2.0f},
        {"NaN holds keyframe 0", {2, 1, 3}, kNaN, 2.0f},
        {"infinity holds keyframe 0", {2, 1, 3}, kInf, 2.0f},
        {"minus infinity holds keyframe 0", {2, 1, 3}, -kInf, 2.0f},
        {"huge time stays inside", {0, 1, 3}, 3.0e30f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneAsset description(system());
        add_instances(description, {{9, 9, 9}});
        add_track(description, 100, c.keys);
        SceneInstance* scene = build(description);
        scene->animate(c.t);
        const float x = scene->instances[0]->position.x;
        if (c.x >= 0.0f)
            EXPECT_NEAR(x, c.x, 1e-4f);
        else
            EXPECT_TRUE(x >= 0.0f && x <= 3.0f) << x;
        EXPECT_EQ(scene->instances[0]->position.y, 0.0f);
        scene->destroy();
    }
}

TEST_F(KeyframeAnimation, TimeStampsAreIgnoredAndRotationsSlerp) {
    SceneAsset description(system());
    add_instances(description, {{0, 0, 0}});
    add_track(description, 100, {0, 1, 2}, {0.0f, 1.0f, 2.0f});
    SceneInstance* scene = build(description);
    scene->animate(0.005f);
    EXPECT_NEAR(scene->instances[0]->position.x, 0.5f, 1e-5f);
    const quaternion expected = quaternion_slerp(quaternion_rotation_y(0), quaternion_rotation_y(1), 0.5f);
    EXPECT_NEAR(scene->instances[0]->rotation.y, expected.y, 1e-5f);
    EXPECT_NEAR(scene->instances[0]->rotation.w, expected.w, 1e-5f);
    EXPECT_EQ(scene->animation.frameCount, 3);
    EXPECT_EQ(scene->animation.frameTime, 0.01f);
    scene->destroy();
}

TEST_F(KeyframeAnimation, UntrackedObjectsGetTheirDescriptionPoseBack) {
    SceneAsset description(system());
    add_instances(description, {{1, 0, 0}, {2, 0, 0}});
    add_track(description, 999, {5, 6});  // matches nothing
    SceneInstance* scene = build(description);
    scene->instances[0]->position = {7, 7, 7};
    scene->instances[1]->scale = {3, 3, 3};
    scene->animate(0.005f);
    EXPECT_EQ(scene->instances[0]->position, (float3{1, 0, 0}));
    EXPECT_EQ(scene->instances[1]->position, (float3{2, 0, 0}));
    EXPECT_EQ(scene->instances[1]->scale, (float3{3, 3, 3}));
    scene->destroy();
}

TEST_F(KeyframeAnimation, TracksOfUnequalLengthPlayNothing) {
    SceneAsset description(system());
    add_instances(description, {{1, 0, 0}, {2, 0, 0}});
    add_track(description, 100, std::vector<float>(10, 5.0f));
    add_track(description, 101, std::vector<float>(12, 5.0f));
    test::CaptureLogger log;
    SceneInstance* scene = build(description);
    EXPECT_EQ(log.count("The file contains animations of varying lengths, unsupported."), 1u);
    EXPECT_EQ(scene->animation.frameCount, 0);
    scene->instances[0]->position = {7, 7, 7};
    scene->animate(0.03f);
    EXPECT_EQ(scene->instances[0]->position, (float3{7, 7, 7}));
    scene->destroy();
}

TEST_F(KeyframeAnimation, CameraTracksFillTheCameraTableOnly) {
    SceneAsset description(system());
    add_instances(description, {{1, 0, 0}});
    CameraAsset camera;
    camera.uuid = 50;
    camera.position = {0, 2, 0};
    description.cameraArray.push_back(camera);
    add_track(description, 50, {4, 8});
    SceneInstance* scene = build(description);
    ASSERT_EQ(scene->animation.frameCount, 2);
    EXPECT_EQ(scene->animation.camera_keyframe(1)->transforms[0].position, (float3{8, 0, 0}));
    EXPECT_EQ(scene->animation.instance_keyframe(1)->transforms[0].position, (float3{1, 0, 0}));
    scene->animate(0.005f);
    EXPECT_EQ(scene->cameras[0]->camera.position, (float3{0, 2, 0}));
    EXPECT_EQ(scene->instances[0]->position, (float3{1, 0, 0}));
    scene->destroy();
}

TEST_F(KeyframeAnimation, NoTracksNoAnimation) {
    SceneAsset description(system());
    add_instances(description, {{1, 0, 0}});
    SceneInstance* scene = build(description);
    EXPECT_EQ(scene->animation.frameCount, 0);
    scene->instances[0]->position = {3, 0, 0};
    scene->animate(0.5f);
    EXPECT_EQ(scene->instances[0]->position, (float3{3, 0, 0}));
    scene->destroy();
}

TEST_F(KeyframeAnimation, KeyframeAccessIsBoundsChecked) {
    SceneAsset description(system());
    add_instances(description, {{1, 0, 0}});
    add_track(description, 100, {1, 2});
    SceneInstance* scene = build(description);
    test::CaptureLogger log;
    EXPECT_EQ(scene->animation.instance_keyframe(2), nullptr);
    EXPECT_EQ(scene->animation.camera_keyframe(-1), nullptr);
    EXPECT_EQ(log.count("Keyframe index out of bounds"), 2u);
    scene->destroy();
}

TEST_F(KeyframeAnimation, MismatchedKeyframesLeaveTheOutputAlone) {
    FrameTransforms a(system()), b(system()), out(system());
    a.transforms.resize(2);
    b.transforms.resize(3);
    out.transforms.resize(1);
    out.transforms[0].position = {5, 5, 5};
    test::CaptureLogger log;
    FrameTransforms::interpolate(a, b, out, 0.5f);
    EXPECT_EQ(log.count("interpolate: Number of transforms does not match"), 1u);
    ASSERT_EQ(out.transforms.size(), 1u);
    EXPECT_EQ(out.transforms[0].position, (float3{5, 5, 5}));
}

TEST_F(KeyframeAnimation, SubScenesNeverMakeTheTablesReadPastTheDescription) {
    // Five flattened objects, but the top description holds two instances
    // and no camera: untracked objects keep their built poses, and a track
    // aimed at a sub-scene's uuid matches nothing at this level.
    write("inner.json", R"({"instance_array": [
        {"instance_type": "mesh", "uri": "i.obj", "uuid": 300, "position": [1, 0, 0]},
        {"instance_type": "mesh", "uri": "i.obj", "position": [2, 0, 0]},
        {"instance_type": "mesh", "uri": "i.obj", "position": [3, 0, 0]},
        {"instance_type": "mesh", "uri": "i.obj", "position": [4, 0, 0]}],
        "camera_array": [{"uuid": 301}]})");
    const std::string top = write("top.json", R"({"instance_array": [
        {"instance_type": "mesh", "uri": "t.obj", "uuid": 200, "position": [-1, 0, 0]},
        {"instance_type": "subscene", "uri": "inner.json", "position": [10, 0, 0]}],
        "animation_array": [
          {"target_uuid": 200, "frame_array": [{"position": [-5, 0, 0]}, {"position": [-6, 0, 0]}]},
          {"target_uuid": 300, "frame_array": [{"position": [50, 0, 0]}, {"position": [60, 0, 0]}]},
          {"target_uuid": 301, "frame_array": [{"position": [70, 0, 0]}, {"position": [80, 0, 0]}]}]})");
    SceneInstance* scene = create_scene_instance(top.c_str(), system());
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instances.size(), 5u);
    EXPECT_EQ(scene->animation.instanceCount, 5u);
    EXPECT_EQ(scene->animation.cameraCount, 1u);
    scene->animate(0.0f);
    std::vector<float> xs;
    for (const SceneInstanceObject* object : scene->instances) xs.push_back(object->position.x);
    EXPECT_EQ(xs, (std::vector<float>{-5, 11, 12, 13, 14}));
    EXPECT_EQ(scene->animation.camera_keyframe(0)->transforms[0].position, (float3{0, 0, 0}));
    scene->destroy();
}

// Tracks reach the object their instance became whatever came before it: a
// sub-scene's objects, or a dynamic mesh that made none. Objects without a
// track keep the pose they were built with, the sub-scene's included.
TEST_F(KeyframeAnimation, TracksAimedByUuidMoveTheObjectTheirInstanceBecame) {
    write("boxes.json", R"({"instance_array": [
        {"instance_type": "mesh", "uri": "b.obj", "uuid": 300, "position": [1, 0, 0]},
        {"instance_type": "mesh", "uri": "b.obj", "position": [2, 0, 0]}],
        "camera_array": [{"uuid": 301}]})");
    const std::string top = write("top.json", R"({"instance_array": [
        {"instance_type": "subscene", "uri": "boxes.json", "position": [10, 0, 0]},
        {"instance_type": "dynamic_mesh", "uuid": 150, "num_vertices": 0, "num_triangles": 0},
        {"instance_type": "mesh", "uri": "s.obj", "uuid": 200, "position": [-1, 0, 0]}],
        "camera_array": [{"uuid": 400, "position": [0, 1, 0]}],
        "animation_array": [
          {"target_uuid": 200, "frame_array": [{"position": [-5, 0, 0]}, {"position": [-6, 0, 0]}]},
          {"target_uuid": 400, "frame_array": [{"position": [0, 7, 0]}, {"position": [0, 8, 0]}]}]})");
    SceneInstance* scene = create_scene_instance(top.c_str(), system());
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instances.size(), 3u);
    ASSERT_EQ(scene->cameras.size(), 2u);  // the sub-scene's first
    for (float t : {0.0f, 0.005f, 0.0125f}) {
        SCOPED_TRACE(t);
        scene->animate(t);
        const float tracked = -5.0f - std::fmod(t, 0.01f) / 0.01f;
        EXPECT_EQ(scene->instances[0]->position, (float3{11, 0, 0}));
        EXPECT_EQ(scene->instances[1]->position, (float3{12, 0, 0}));
        EXPECT_NEAR(scene->instances[2]->position.x, tracked, 1e-5f);
    }
    // The top description's camera track fills the column of its camera,
    // after the sub-scene's.
    EXPECT_EQ(scene->animation.camera_keyframe(1)->transforms[0].position, (float3{0, 0, 0}));
    EXPECT_EQ(scene->animation.camera_keyframe(1)->transforms[1].position, (float3{0, 8, 0}));
    scene->destroy();
}

// A sub-scene's own track moves its instance's object within the sub-scene:
// the keyframes stand under the sub-scene instance's transform.
TEST_F(KeyframeAnimation, ASubScenesTrackMovesItsObjectUnderTheSubScenesTransform) {
    write("inner.json", R"({"instance_array": [
        {"instance_type": "mesh", "uri": "b.obj", "position": [1, 0, 0]},
        {"instance_type": "mesh", "uri": "b.obj", "uuid": 300, "position": [2, 0, 0]}],
        "animation_array": [{"target_uuid": 300, "frame_array": [{"position": [3, 0, 0]}, {"position": [4, 0, 0]}]}]})");
    const std::string top = write("top.json", R"({"instance_array": [
        {"instance_type": "mesh", "uri": "s.obj", "position": [-1, 0, 0]},
        {"instance_type": "subscene", "uri": "inner.json", "position": [10, 0, 0], "scale": [2, 2, 2]}]})");
    SceneInstance* scene = create_scene_instance(top.c_str(), system());
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->instances.size(), 3u);
    scene->animate(0.0f);
    EXPECT_EQ(scene->instances[0]->position, (float3{-1, 0, 0}));
    EXPECT_EQ(scene->instances[1]->position, (float3{12, 0, 0}));
    EXPECT_EQ(scene->instances[2]->position, (float3{16, 0, 0}));
    scene->destroy();
}

}  // namespace
}  // namespace vorn
