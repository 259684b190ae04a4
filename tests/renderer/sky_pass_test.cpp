// The sky pass on the device: the active environment's radiance times its
// intensity and tint behind the geometry, turned by its rotation, black
// without an environment, and nothing where the depth holds geometry or
// outside the camera's image.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/quaternion.h"
#include "core/vector_math.h"
#include "gfx/graphics_pipeline_desc.h"
#include "renderer/sky_pass.h"
#include "tests/assets/image_fixtures.h"
#include "tests/renderer/frame_pass_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

constexpr float kPi = 3.14159265f;

class SkyPassTest : public test::FramePassTest {
protected:
    void SetUp() override {
        test::FramePassTest::SetUp();
        if (HasFatalFailure()) return;
        mSky.init(mDevice, EFormat::RG11B10_Float, EFormat::D32_Float);
        mColor = target(EFormat::RG11B10_Float, ESampleCount::Count1, false, "colour");
        mDepth = target(EFormat::D32_Float, ESampleCount::Count1, false, "depth");
    }
    void TearDown() override {
        mSky.shutdown();
        test::FramePassTest::TearDown();
    }

    // A 64 x 32 lat-long image: colour a where the direction has z < 0 (the
    // image's left half), b elsewhere.
    std::string write_halves(const std::string& name, float3 a, float3 b) {
        std::vector<float> rgb(64 * 32 * 3);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                const float3 c = x < 32 ? a : b;
                float* texel = &rgb[(y * 64 + x) * 3];
                texel[0] = c.x;
                texel[1] = c.y;
                texel[2] = c.z;
            }
        const test::Bytes hdr = test::encode_hdr(64, 32, rgb.data());
        return mDir.write(name, std::string(hdr.begin(), hdr.end()));
    }

    // One camera, optionally one environment, loaded.
    void load_sky(const CameraAsset& camera, const EnvironmentMapAsset* environment) {
        SceneAsset description(allocator());
        description.version = 1;
        description.cameraArray.push_back(camera);
        if (environment != nullptr) description.envMapArray.push_back(*environment);
        load_description(description);
    }

    // The sky drawn for camera 0 over a colour prefilled with the marker and
    // a depth cleared to the given value.
    std::vector<float3> draw(uint32_t width, uint32_t height, float depth, int32_t envMapIndex) {
        fill(mColor, [&](uint32_t, uint32_t) { return kMarker; });
        run([&](CommandBuffer* commands) {
            gpu::GlobalConstants c = constants(0);
            c.envMapIndex = envMapIndex;
            mGlobals.upload_global_constants(commands, c);
            cmdb_clear_render_texture_depth(commands, mDepth, depth);
            mSky.execute(*mScene, mGlobals, commands, width, height, mColor, mDepth);
        });
        return read_linear(mColor);
    }

    static constexpr float3 kMarker = {0.125f, 0.25f, 0.5f};
    SkyPass mSky{allocator()};
    RenderTexture* mColor = nullptr;
    RenderTexture* mDepth = nullptr;
};

void expect_colour(float3 actual, float3 expected, const std::string& where) {
    // Within the B10G11R11 target's precision.
    EXPECT_NEAR(actual.x, expected.x, expected.x / 32.0f + 1e-6f) << where;
    EXPECT_NEAR(actual.y, expected.y, expected.y / 32.0f + 1e-6f) << where;
    EXPECT_NEAR(actual.z, expected.z, expected.z / 16.0f + 1e-6f) << where;
}

TEST_F(SkyPassTest, AConstantEnvironmentShowsItsRadianceTimesIntensityAndTint) {
    const float3 radiance = {0.5f, 0.25f, 1.0f};
    EnvironmentMapAsset environment;
    environment.texture = intern(write_halves("constant.hdr", radiance, radiance).c_str());
    environment.multiplier = 2.0f;
    environment.tint = {1.0f, 0.5f, 0.25f};
    environment.rotation = 30.0f;
    load_sky(test::origin_camera(24, 20), &environment);
    if (HasFatalFailure()) return;
    const std::vector<float3> sky = draw(24, 20, 1.0f, 0);
    // The tint is stored as 8-bit factors.
    const float3 expected = radiance * 2.0f * float3{1.0f, 127.0f / 255.0f, 63.0f / 255.0f};
    for (uint32_t y = 0; y < kViewport; ++y)
        for (uint32_t x = 0; x < kViewport; ++x) {
            const std::string where = std::to_string(x) + ", " + std::to_string(y);
            if (x < 24 && y < 20)
                expect_colour(sky[y * kViewport + x], expected, where);
            else
                expect_colour(sky[y * kViewport + x], stored(kMarker), where);
        }
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

// Also with a far plane a billion times the near one, where the view rays
// no longer come back through the inverse view-projection.
TEST_F(SkyPassTest, HalfATurnSwapsTheHalvesOfATwoColouredEnvironment) {
    const float3 a = {1.0f, 0.0f, 0.0f}, b = {0.0f, 0.0f, 1.0f};
    // Turned a quarter to the left it looks along -x, the image's right half
    // towards -z.
    CameraAsset camera = test::origin_camera(32, 16);
    camera.rotation = quaternion_from_axis_angle({0.0f, 1.0f, 0.0f}, kPi / 2.0f);
    const float planes[][3] = {{0.1f, 100.0f, 0.0f}, {0.1f, 100.0f, 180.0f}, {6.1035156e-5f, 65504.0f, 180.0f}};
    for (const auto& [nearPlane, farPlane, degrees] : planes) {
        SCOPED_TRACE(std::to_string(degrees) + " degrees, planes " + std::to_string(nearPlane) + " and " + std::to_string(farPlane));
        camera.nearPlane = nearPlane;
        camera.farPlane = farPlane;
        EnvironmentMapAsset environment;
        environment.texture = intern(write_halves("halves.hdr", a, b).c_str());
        environment.rotation = degrees;
        load_sky(camera, &environment);
        if (HasFatalFailure()) return;
        const std::vector<float3> sky = draw(32, 16, 1.0f, 0);
        const bool turned = degrees != 0.0f;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                if (x == 15 || x == 16) continue;  // the seam straight ahead
                const bool right = x > 16;
                const float3 expected = right != turned ? a : b;
                expect_colour(sky[y * kViewport + x], expected, std::to_string(x) + ", " + std::to_string(y));
            }
    }
}

TEST_F(SkyPassTest, AnEnvironmentWithoutAnImageShowsItsIntensityTimesTint) {
    // The path tracers light the scene with the same radiance where rays
    // leave it: the sky must not turn black there.
    EnvironmentMapAsset environment;
    environment.multiplier = 1.5f;
    environment.tint = {1.0f, 0.5f, 0.25f};
    load_sky(test::origin_camera(16, 16), &environment);
    if (HasFatalFailure()) return;
    const std::vector<float3> sky = draw(16, 16, 1.0f, 0);
    const float3 expected = float3{1.0f, 127.0f / 255.0f, 63.0f / 255.0f} * 1.5f;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) expect_colour(sky[y * kViewport + x], expected, std::to_string(x) + ", " + std::to_string(y));
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

TEST_F(SkyPassTest, NoEnvironmentIsBlackAndGeometryIsLeftAlone) {
    load_sky(test::origin_camera(16, 16), nullptr);
    if (HasFatalFailure()) return;
    std::vector<float3> sky = draw(16, 16, 1.0f, -1);
    EXPECT_EQ(sky[0].x + sky[0].y + sky[0].z, 0.0f);
    EXPECT_EQ(sky[15 * kViewport + 15].z, 0.0f);
    EXPECT_EQ(sky[16 * kViewport + 16].z, stored(kMarker).z);
    // Depth below 1 everywhere: something was drawn, the sky stays behind it.
    sky = draw(16, 16, 0.5f, -1);
    for (const float3& c : sky) EXPECT_EQ(c.z, stored(kMarker).z);
    EXPECT_EQ(test::validation_errors(*mLog).size(), 0u) << mLog->dump();
}

TEST_F(SkyPassTest, DrawsOneTriangleWithItsBindings) {
    load_sky(test::origin_camera(16, 16), nullptr);
    if (HasFatalFailure()) return;
    test::EntryTableRecorder recorder;
    SkyPass sky(allocator());
    sky.init(mDevice, EFormat::RG11B10_Float, EFormat::D32_Float);
    const auto created = recorder.calls_of("create_graphics_pipeline");
    ASSERT_EQ(created.size(), 1u);
    const GraphicsPipelineDesc desc = created[0]->argument(1).pointee<GraphicsPipelineDesc>();
    EXPECT_EQ(desc.colorFormats[0], EFormat::RG11B10_Float);
    EXPECT_EQ(desc.depthFormat, EFormat::D32_Float);
    EXPECT_TRUE(desc.depthTest);
    EXPECT_FALSE(desc.depthWrite);
    EXPECT_EQ(desc.depthCompare, EDepthTest::LessOrEqual);
    EXPECT_EQ(desc.cullMode, kCullBackFaces);
    recorder.clear();
    run([&](CommandBuffer* commands) { sky.execute(*mScene, mGlobals, commands, 16, 16, mColor, mDepth); });
    const auto work = recorder.work();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work[0]->argument(2).integer, 1u);  // one triangle
    EXPECT_EQ(work[0]->argument(3).integer, 1u);  // one instance
    EXPECT_EQ(recorder.bindings_of(*work[0]),
              (std::vector<std::string>{"_GlobalCB", "_CameraBuffer", "_EnvMapDataBuffer", "_BindlessTextures2D", "_BindlessSamplers"}));
    sky.shutdown();
    EXPECT_EQ(sky.pipeline(), nullptr);
    EXPECT_EQ(sky.color_format(), EFormat::Undefined);
}

}  // namespace
}  // namespace vorn
