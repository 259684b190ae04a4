// Scene picking through the rendering server: the surface under a pixel and
// the first hit of a ray, with the entity's reference, misses, the main
// camera's record, and the queries that must not run at all.

#include <cfloat>
#include <cstdio>
#include <limits>
#include <string>

#include "gfx/vulkan/vk_device.h"
#include "tests/renderer/engine_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::camera_json;
using test::primitive_json;

constexpr float3 kNowhere = {FLT_MAX, FLT_MAX, FLT_MAX};

class PickingTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        ASSERT_TRUE(start(kFeatureInterop, 64, 64)) << mLog->dump();
    }
    // A 2 x 2 x 2 box whose front face is at z = -3, seen by camera 0 from
    // the origin, and a smaller one up and to the right, which a slot drives.
    void load_boxes(const std::string& camera = camera_json({0, 0, 0}, {}, 64, 64)) {
        load(primitive_json("box", {0, 0, -4}, {2, 2, 2}, 7, "box") + "," + primitive_json("box", {4, 4, -4}, {1, 1, 1}, 8, "small"),
             camera);
        Vector<SceneReference> references(allocator());
        references.push_back({8, intern("small")});
        mServer->set_scene_buffers(SceneBufferSet{}, references);
    }

    float3 mHit = {};
    SceneReference mReference;
};

TEST_F(PickingTest, APixelOnAFaceGivesThePointAndItsEntity) {
    load_boxes();
    ASSERT_TRUE(mServer->pick_pixel(0, {32, 32}, mHit, mReference)) << mLog->dump();
    // Pixel 32's centre is half a pixel right and down of the axis.
    EXPECT_NEAR(mHit.z, -3.0f, 1e-3f);
    EXPECT_NEAR(mHit.x, 3.0f * 0.5f / 32.0f * 0.57735f, 2e-3f);
    EXPECT_NEAR(mHit.y, -3.0f * 0.5f / 32.0f * 0.57735f, 2e-3f);
    // The box is driven by no slot: a hit with the empty reference.
    EXPECT_EQ(mReference, SceneReference{});
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

// The pixel's ray comes from the camera's rotation and field of view, so
// planes a billion times apart find the same point.
TEST_F(PickingTest, APixelGivesTheSamePointAtEveryNearAndFarPlane) {
    const float planes[][2] = {{0.001f, 65504.0f}, {6.1035156e-5f, 65504.0f}};
    for (const auto& [nearPlane, farPlane] : planes) {
        SCOPED_TRACE(std::to_string(nearPlane) + " and " + std::to_string(farPlane));
        char camera[256];
        std::snprintf(camera, sizeof(camera),
                      R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "resolution": [64, 64], "near_plane": %.9g, "far_plane": %.9g})",
                      double(nearPlane), double(farPlane));
        load_boxes(camera);
        ASSERT_TRUE(mServer->pick_pixel(0, {32, 32}, mHit, mReference)) << mLog->dump();
        EXPECT_NEAR(mHit.z, -3.0f, 1e-3f);
        EXPECT_NEAR(mHit.x, 3.0f * 0.5f / 32.0f * 0.57735f, 2e-3f);
        EXPECT_NEAR(mHit.y, -3.0f * 0.5f / 32.0f * 0.57735f, 2e-3f);
    }
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(PickingTest, ADrivenEntityAnswersWithItsReference) {
    load_boxes();
    float3 hit;
    SceneReference reference;
    ASSERT_TRUE(mServer->trace_ray({0, 0, 0}, {4, 4, -3.5f}, {0.0f, 100.0f}, hit, reference));
    EXPECT_EQ(reference, (SceneReference{8, intern("small")}));
    EXPECT_NEAR(hit.z, -3.5f, 1e-3f);
}

TEST_F(PickingTest, TheSkyIsAMissWithResetOutputs) {
    load_boxes();
    mHit = {1, 2, 3};
    mReference = {5, 6};
    EXPECT_FALSE(mServer->pick_pixel(0, {0, 63}, mHit, mReference));
    EXPECT_EQ(mHit, kNowhere);
    EXPECT_EQ(mReference, SceneReference{});
}

TEST_F(PickingTest, ConsecutiveQueriesAreIndependent) {
    load_boxes();
    EXPECT_TRUE(mServer->pick_pixel(0, {32, 32}, mHit, mReference));
    EXPECT_FALSE(mServer->pick_pixel(0, {0, 63}, mHit, mReference));
    EXPECT_EQ(mHit, kNowhere);
    EXPECT_TRUE(mServer->trace_ray({0, 0, 0}, {0, 0, -1}, {0.0f, 100.0f}, mHit, mReference));
    EXPECT_NEAR(mHit.z, -3.0f, 1e-3f);
    // The range ends before the face.
    EXPECT_FALSE(mServer->trace_ray({0, 0, 0}, {0, 0, -1}, {0.0f, 2.5f}, mHit, mReference));
    EXPECT_EQ(mHit, kNowhere);
}

TEST_F(PickingTest, TheMainCameraIsTheLastRecord) {
    // Without scene cameras the main camera stands at (0, 1, -5) looking
    // along -z: the box is in front of it, behind the origin. No frame has
    // drawn from it yet.
    load(primitive_json("box", {0, 1, -9}, {2, 2, 2}, 7, "box"));
    ASSERT_TRUE(mServer->pick_pixel(kMainCamera, {32, 32}, mHit, mReference)) << mLog->dump();
    EXPECT_NEAR(mHit.z, -8.0f, 1e-3f);
    EXPECT_NEAR(mHit.y, 1.0f, 0.05f);
    // Moved on the CPU, it picks from where it is now.
    renderer().edit_main_camera().position[0] = 10.0f;
    EXPECT_FALSE(mServer->pick_pixel(kMainCamera, {32, 32}, mHit, mReference));
}

// A pixel past the image's right or bottom edge would trace a ray through
// the image's plane beyond it, and hit what lies there: it is no hit, and
// nothing is traced. The wall fills the view and more.
TEST_F(PickingTest, PixelsOutsideTheCamerasImageAreNoHit) {
    load(primitive_json("box", {0, 0, -4}, {40, 40, 2}, 7, "wall"), camera_json({0, 0, 0}, {}, 64, 48));
    mServer->set_scene_buffers(SceneBufferSet{}, Vector<SceneReference>(allocator()));
    test::EntryTableRecorder recorder;
    for (const uint2 pixel : {uint2{0, 0}, uint2{63, 47}, uint2{63, 0}, uint2{0, 47}}) {
        EXPECT_TRUE(mServer->pick_pixel(0, pixel, mHit, mReference)) << pixel.x << ", " << pixel.y;
        EXPECT_NEAR(mHit.z, -3.0f, 1e-3f);
    }
    const uint32_t dispatches = recorder.count("cmdb_dispatch");
    EXPECT_GT(dispatches, 0u);
    for (const uint2 pixel : {uint2{64, 0}, uint2{95, 24}, uint2{0, 48}, uint2{64, 48}, uint2{0xFFFFFFFF, 0xFFFFFFFF}}) {
        mHit = {1, 2, 3};
        mReference = {5, 6};
        EXPECT_FALSE(mServer->pick_pixel(0, pixel, mHit, mReference)) << pixel.x << ", " << pixel.y;
        EXPECT_EQ(mHit, kNowhere);
        EXPECT_EQ(mReference, SceneReference{});
    }
    // The main camera's image is the viewport, 64 x 64.
    EXPECT_TRUE(mServer->pick_pixel(kMainCamera, {63, 63}, mHit, mReference));
    EXPECT_FALSE(mServer->pick_pixel(kMainCamera, {64, 0}, mHit, mReference));
    EXPECT_EQ(recorder.count("cmdb_dispatch"), dispatches + 1);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(PickingTest, QueriesThatCannotRunAnswerAMissWithoutDispatching) {
    test::EntryTableRecorder recorder;
    // No scene.
    EXPECT_FALSE(mServer->pick_pixel(kMainCamera, {1, 1}, mHit, mReference));
    EXPECT_FALSE(mServer->trace_ray({0, 0, 0}, {0, 0, -1}, {0.0f, 10.0f}, mHit, mReference));
    // A scene without instances has no top level.
    load("", camera_json({0, 0, 0}, {}, 64, 64));
    EXPECT_FALSE(mServer->pick_pixel(0, {1, 1}, mHit, mReference));
    EXPECT_EQ(mHit, kNowhere);
    EXPECT_FALSE(mServer->trace_ray({0, 0, 0}, {0, 0, -1}, {0.0f, 10.0f}, mHit, mReference));
    // A camera the scene does not have.
    load_boxes();
    mLog->clear();
    recorder.clear();
    EXPECT_FALSE(mServer->pick_pixel(1, {32, 32}, mHit, mReference));
    EXPECT_FALSE(mServer->pick_pixel(0x7FFFFFFF, {32, 32}, mHit, mReference));
    EXPECT_EQ(mHit, kNowhere);
    EXPECT_EQ(mLog->count_containing("is not a camera of the scene"), 2u) << mLog->dump();
    EXPECT_EQ(recorder.count("cmdb_dispatch"), 0u);
}

// A query the device cannot run is no miss: nothing is dispatched, and the
// answer comes with the reason.
TEST_F(PickingTest, QueriesTheDeviceRefusedSayWhyAndDispatchNothing) {
    load_boxes();
    const VkShaderFeatures features = device()->mShaderFeatures;
    device()->mShaderFeatures.rayQuery = false;
    mServer->picking().reload();
    device()->mShaderFeatures = features;
    test::EntryTableRecorder recorder;
    mLog->clear();
    // Neither is a miss: each says it could not run, which the module raises.
    EXPECT_FALSE(mServer->pick_pixel(0, {32, 32}, mHit, mReference));
    ASSERT_NE(mServer->query_failure(), nullptr);
    EXPECT_STREQ(mServer->query_failure(),
                 "picking cannot run on this device (The shader pixel_query.comp needs rayQuery, which the device does not offer)");
    EXPECT_FALSE(mServer->trace_ray({0, 0, 0}, {0, 0, -1}, {0.0f, 10.0f}, mHit, mReference));
    ASSERT_NE(mServer->query_failure(), nullptr);
    EXPECT_STREQ(mServer->query_failure(),
                 "picking cannot run on this device (The shader ray_query.comp needs rayQuery, which the device does not offer)");
    EXPECT_EQ(mHit, kNowhere);
    // The device lacks a feature; nothing of start-up is missing.
    EXPECT_EQ(mServer->picking().missing_object(), nullptr);
    EXPECT_EQ(mLog->count("Picking cannot run on this device; nothing is hit. The shader pixel_query.comp needs rayQuery, which the "
                          "device does not offer."),
              1u)
        << mLog->dump();
    EXPECT_EQ(mLog->count("Picking cannot run on this device; nothing is hit. The shader ray_query.comp needs rayQuery, which the "
                          "device does not offer."),
              1u)
        << mLog->dump();
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    EXPECT_EQ(recorder.count("cmdb_dispatch"), 0u);
    mLog->clear();
    mServer->picking().reload();
    EXPECT_TRUE(mServer->pick_pixel(0, {32, 32}, mHit, mReference)) << mLog->dump();
    EXPECT_EQ(mServer->query_failure(), nullptr);
}

// A ray query takes only finite origins and directions: a ray with a
// component that is not is refused before anything is dispatched, and a
// camera posed with one picks nothing.
TEST_F(PickingTest, RaysThatAreNotFiniteAreRefused) {
    load_boxes();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float3 origin, direction;
    };
    const Case cases[] = {{{nan, 0, 0}, {0, 0, -1}}, {{0, 0, inf}, {0, 0, -1}}, {{0, -inf, 0}, {0, 0, -1}},
                          {{0, 0, 0}, {0, 0, -inf}}, {{0, 0, 0}, {inf, 0, -1}}, {{0, 0, 0}, {0, nan, -1}}};
    for (const Case& c : cases) {
        mLog->clear();
        test::EntryTableRecorder recorder;
        mHit = {1, 2, 3};
        EXPECT_FALSE(mServer->trace_ray(c.origin, c.direction, {0.0f, 100.0f}, mHit, mReference));
        EXPECT_EQ(mHit, kNowhere);
        EXPECT_EQ(mLog->count_containing("trace_ray takes a finite origin and direction"), 1u) << mLog->dump();
        EXPECT_EQ(recorder.count("cmdb_dispatch"), 0u);
    }
    // An infinite far end of the range is a ray the driver traces.
    EXPECT_TRUE(mServer->trace_ray({0, 0, 0}, {0, 0, -1}, {0.0f, inf}, mHit, mReference));
    EXPECT_NEAR(mHit.z, -3.0f, 1e-3f);
    // The main camera where no pose is finite.
    renderer().edit_main_camera().position[0] = nan;
    EXPECT_FALSE(mServer->pick_pixel(kMainCamera, {32, 32}, mHit, mReference));
    EXPECT_EQ(mHit, kNowhere);
    EXPECT_TRUE(test::validation_errors(*mLog).empty()) << mLog->dump();
}

TEST_F(PickingTest, AHitBeforeAnyReferencesIsReportedAndAnswersEmpty) {
    load(primitive_json("box", {0, 0, -4}, {2, 2, 2}, 7, "box"), camera_json({0, 0, 0}, {}, 64, 64));
    EXPECT_TRUE(mServer->trace_ray({0, 0, 0}, {0, 0, -1}, {0.0f, 100.0f}, mHit, mReference));
    EXPECT_EQ(mReference, SceneReference{});
    EXPECT_EQ(mLog->count("Assertion failed: i < mSize"), 1u);
}

}  // namespace
}  // namespace vorn
