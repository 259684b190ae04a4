// What a device cannot run is refused where it is first known, and never
// drawn without: on a device that reports smaller limits or lacks a feature,
// a render mode whose pipelines it refused draws no frame and says why once,
// and a scene whose splats, deformable meshes or environment maps need such
// a pipeline does not load. The device is made smaller by lowering what it
// reported and making the pipelines again.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "assets/texture_processor.h"
#include "gfx/vulkan/vk_device.h"
#include "tests/gfx/device_profile.h"
#include "renderer/render_pipeline.h"
#include "tests/assets/splat_fixtures.h"
#include "tests/renderer/render_modes_fixture.h"

namespace vorn {
namespace {

using test::camera_json;
using test::primitive_json;
using test::RenderModesTest;

using DeviceChange = std::function<void(GraphicsDevice*)>;

class DeviceRefusalTest : public RenderModesTest {
protected:
    void TearDown() override {
        restore();
        RenderModesTest::TearDown();
    }

    // The device as a smaller one would report itself, with every pipeline
    // the renderer and the texture processor hold made again on it.
    void shrink(const DeviceChange& change) {
        mLimits = device()->mLimits;
        mVkLimits = device()->mVkLimits;
        mFeatures = device()->mShaderFeatures;
        mShrunk = true;
        change(device());
        remake();
    }
    void restore() {
        if (!mShrunk) return;
        mShrunk = false;
        device()->mLimits = mLimits;
        device()->mVkLimits = mVkLimits;
        device()->mShaderFeatures = mFeatures;
        remake();
    }
    void remake() {
        renderer().pipeline().reload();
        renderer().rendering_scene().load_pipelines();
        TextureProcessor::get_instance()->reload();
    }

    DeviceLimits mLimits;
    VkPhysicalDeviceLimits mVkLimits = {};
    VkShaderFeatures mFeatures;
    bool mShrunk = false;
};

constexpr ERenderMode kModes[] = {ERenderMode::Forward, ERenderMode::FastPathTracer, ERenderMode::RefPathTracer, ERenderMode::Debug};

// Each case lowers one thing the engine needs and names, per mode, the
// pipeline whose refusal the mode reports (empty: the mode still draws).
TEST_F(DeviceRefusalTest, AModeTheDeviceCannotRunDrawsNoFrameAndSaysWhyOnce) {
    struct Case {
        const char* what;
        DeviceChange change;
        const char* refusals[4];  // Forward, FastPathTracer, RefPathTracer, Debug
    };
    const std::vector<Case> cases = {
        {"no 16-bit storage",
         [](GraphicsDevice* d) { d->mShaderFeatures.storageBuffer16BitAccess = false; },
         {"", "The shader fpt_", "", ""}},
        {"groups of 128 invocations",
         [](GraphicsDevice* d) { d->mLimits.maxComputeWorkGroupInvocations = 128; },
         {"The shader batch_arguments.comp runs groups of 256 invocations, more than the device runs (128",
          "The shader batch_arguments.comp runs groups of 256 invocations", "", ""}},
        {"4 storage buffers a stage",
         [](GraphicsDevice* d) { d->mVkLimits.maxPerStageDescriptorStorageBuffers = 4; },
         {"storage buffers, more than the device allows a stage (4)", "storage buffers, more than the device allows a stage (4)",
          "The pipeline reference.rgen binds", "The pipeline debug_view.frag binds 6 storage buffers"}},
    };
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"), camera_json({0, 0, 0}, {}, 32, 32), uniform_environment(0.5f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shrink(c.change);
        mLog->clear();
        for (uint32_t m = 0; m < 4; ++m) {
            SCOPED_TRACE(render_mode_name(kModes[m]));
            mode(kModes[m]);
            neutral();
            const char* refusal = renderer().pipeline().mode_refusal(kModes[m]);
            if (c.refusals[m][0] == '\0') {
                EXPECT_EQ(refusal, nullptr) << refusal;
                EXPECT_EQ(renderer().render_frame(0), ERenderResult::Rendered) << mLog->dump();
                continue;
            }
            ASSERT_NE(refusal, nullptr);
            EXPECT_NE(std::string(refusal).find(c.refusals[m]), std::string::npos) << refusal;
            // A frame loop is told once, and gets no frame.
            for (uint32_t frame = 0; frame < 2; ++frame) EXPECT_EQ(renderer().render_frame(0), ERenderResult::Refused);
            EXPECT_EQ(mLog->count(std::string("The render mode ") + render_mode_name(kModes[m]) +
                                  " cannot run on this device; no frame is drawn. " + refusal + "."),
                      1u)
                << mLog->dump();
        }
        EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
        restore();
    }
    // As the device is, every mode draws again.
    for (ERenderMode m : kModes) {
        mode(m);
        EXPECT_EQ(renderer().render_frame(0), ERenderResult::Rendered) << render_mode_name(m) << "\n" << mLog->dump();
    }
}

// What a scene holds beside its meshes may need pipelines no render mode
// does: on a device that refused one, the scene does not load, and the
// message names what the device lacks.
TEST_F(DeviceRefusalTest, ASceneWhoseContentTheDeviceCannotDrawIsNotLoaded) {
    // One small opaque splat; where it stands does not matter here.
    test::PlySplat splat;
    splat.logScale = {-2.0f, -2.0f, -2.0f};
    splat.opacity = 2.0f;
    const std::string ply =
        write("field.ply", test::ply_bytes("binary_little_endian", {test::ply_splat_element({splat}, test::first_indices(45))}));
    const std::string splats = R"(, "light_field_array": [{"type": "gaussian_field", "uri": ")" + ply + R"("}])";
    const std::string cloth = R"({"instance_type": "dynamic_mesh", "uuid": 5, "name": "cloth", "num_vertices": 4, "num_triangles": 2})";
    const std::string box = primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box");
    const std::string camera = camera_json({0, 0, 0}, {}, 32, 32);
    struct Case {
        const char* what;
        DeviceChange change;
        std::string instances;
        std::string extra;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"splats without groups of 1024", [](GraphicsDevice* d) { d->mLimits.maxComputeWorkGroupInvocations = 128; }, box, splats,
         "The scene's Gaussian splats cannot be drawn on this device; the scene is not loaded. The shader splat_keys.comp runs groups "
         "of 1024 invocations"},
        {"a deformable mesh with 5 storage buffers a stage",
         [](GraphicsDevice* d) { d->mVkLimits.maxPerStageDescriptorStorageBuffers = 5; }, cloth, "",
         "The scene's deformable meshes cannot be drawn on this device; the scene is not loaded. The pipeline deformation_apply.comp "
         "binds 6 storage buffers"},
        {"an environment map without 16-bit storage", [](GraphicsDevice* d) { d->mShaderFeatures.storageBuffer16BitAccess = false; },
         box, uniform_environment(1.0f),
         "The scene's environment maps cannot be built on this device; the scene is not loaded. The shader radiance_map_2d needs "
         "storageBuffer16BitAccess, which the device does not offer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shrink(c.change);
        mLog->clear();
        EXPECT_FALSE(try_load(c.instances, camera, c.extra));
        EXPECT_EQ(mLog->count_containing(c.message), 1u) << mLog->dump();
        EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
        EXPECT_EQ(renderer().scene(), nullptr);
        restore();
        // As the device is, the same scene loads and draws.
        load(c.instances, camera, c.extra);
        EXPECT_EQ(renderer().render_frame(0), ERenderResult::Rendered) << mLog->dump();
    }
}

// Buffers the caller drives need the pipelines that move their contents
// into the scene each frame: the component says which one the device
// refused, for what the caller asked to drive only.
TEST_F(DeviceRefusalTest, TheInteropComponentNamesThePipelineADrivenBufferWouldNeed) {
    InteropTransformComponent& interop = mServer->interop_transform_component();
    const auto remake_interop = [&] {
        InteropTransformComponent::on_shutdown(&renderer(), nullptr, &interop);
        InteropTransformComponent::on_startup(&renderer(), nullptr, &interop);
    };
    remake_interop();
    EXPECT_EQ(interop.refusal(true, true, true), nullptr) << interop.refusal(true, true, true);
    shrink([](GraphicsDevice* d) { d->mVkLimits.maxPerStageDescriptorStorageBuffers = 4; });
    remake_interop();
    ASSERT_NE(interop.refusal(true, false, false), nullptr);
    const std::string rigid = interop.refusal(true, false, false);
    EXPECT_EQ(rigid.rfind("The pipeline rigid_update.comp binds ", 0), 0u) << rigid;
    EXPECT_NE(rigid.find("storage buffers, more than the device allows a stage (4)"), std::string::npos) << rigid;
    // Cameras alone need only what this device still runs.
    EXPECT_EQ(interop.refusal(false, false, true), nullptr) << interop.refusal(false, false, true);
    EXPECT_EQ(interop.refusal(false, false, false), nullptr);
    restore();
    remake_interop();
    EXPECT_EQ(interop.refusal(true, true, true), nullptr);
    InteropTransformComponent::on_shutdown(&renderer(), nullptr, &interop);
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
}

// The same on the devices the limits layer presents: each render mode of a
// lit box, with and without an environment map, draws a frame that is not
// of one colour, or is refused for what the profile takes away.
class DeviceModesProfileTest : public RenderModesTest {
protected:
    void SetUp() override {
        test::expect_limits_layer_stacked();
        if (HasFatalFailure()) return;
        // Started by the test, once per profile.
        test::EngineTest::SetUp();
    }
};

TEST_F(DeviceModesProfileTest, EveryModeDrawsOrIsRefusedForWhatTheProfileTakesAway) {
    struct Case {
        const char* profile;
        const char* modes[4];  // Forward, FastPathTracer, RefPathTracer, Debug: what a refusal says, empty when it draws
        const char* environment;  // what the refusal of a scene with an environment map says, empty when it loads
    };
    const Case cases[] = {
        {"no-float16", {"", "", "", ""}, ""},
        {"no-16bit-storage",
         {"", "The shader fpt_tile_cdf_1x needs storageBuffer16BitAccess, which the device does not offer", "", ""},
         "The scene's environment maps cannot be built on this device; the scene is not loaded. The shader radiance_map_2d needs "
         "storageBuffer16BitAccess, which the device does not offer."},
        {"minimum-limits",
         {"more than the device runs (128", "more than the device runs (128", "more than the device allows a stage (4)",
          "more than the device allows a stage (4)"},
         nullptr},
    };
    const std::string box = primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box");
    const std::string camera = camera_json({0, 0, 0}, {}, 32, 32);
    const std::string light = R"(, "light_array": [{"type": "directional", "direction": [0, -1, -1], "intensity": 2}])";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        test::ScopedDeviceProfile profile(c.profile);
        ASSERT_TRUE(start(0)) << mLog->dump();
        if (c.environment != nullptr) {
            const bool loaded = try_load(box, camera, light + uniform_environment(0.5f));
            EXPECT_EQ(loaded, c.environment[0] == '\0') << mLog->dump();
            if (!loaded) {
                EXPECT_EQ(mLog->count_containing(c.environment), 1u) << mLog->dump();
                load(box, camera, light);
            }
        }
        for (uint32_t m = 0; m < 4; ++m) {
            SCOPED_TRACE(render_mode_name(kModes[m]));
            const char* refusal = renderer().pipeline().mode_refusal(kModes[m]);
            if (c.modes[m][0] != '\0') {
                ASSERT_NE(refusal, nullptr);
                EXPECT_NE(std::string(refusal).find(c.modes[m]), std::string::npos) << refusal;
                if (renderer().scene() != nullptr) {
                    mode(kModes[m]);
                    EXPECT_EQ(renderer().render_frame(0), ERenderResult::Refused);
                }
                continue;
            }
            EXPECT_EQ(refusal, nullptr) << refusal;
            mode(kModes[m]);
            neutral();
            const std::vector<test::Rgba8> image = render(0);
            uint32_t lowest = 255, highest = 0;
            for (uint32_t y = 0; y < 32; ++y)
                for (uint32_t x = 0; x < 32; ++x) {
                    lowest = std::min<uint32_t>(lowest, texel(image, x, y).g);
                    highest = std::max<uint32_t>(highest, texel(image, x, y).g);
                }
            EXPECT_GT(highest, lowest + 8) << "a frame of one colour";
        }
        EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
        mServer->shutdown();
        mLog->clear();
    }
}

// The reference path tracer's refusal on a device without ray tracing names
// what the device lacks, as every other refusal does.
TEST_F(DeviceModesProfileTest, WithoutRayTracingTheReferencePathTracerNamesWhatTheDeviceLacks) {
    test::ScopedDeviceProfile profile("no-extension=VK_KHR_ray_tracing_pipeline");
    ASSERT_TRUE(start(0)) << mLog->dump();
    const char* refusal = renderer().pipeline().mode_refusal(ERenderMode::RefPathTracer);
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, "The device has no ray tracing (it lacks VK_KHR_ray_tracing_pipeline)");
    EXPECT_TRUE(test::names_what_the_device_lacks(refusal)) << refusal;
}

// A queue that writes no timestamps is never asked to write one: every mode
// draws its frame untimed, the profiler says so once at start-up, and
// validation, which sees the device the profile presents, finds nothing.
TEST_F(DeviceModesProfileTest, WithoutTimestampsEveryModeDrawsUntimedAndTheProfilerSaysSoOnce) {
    test::ScopedDeviceProfile profile("no-timestamps");
    ASSERT_TRUE(start(0)) << mLog->dump();
    EXPECT_EQ(get_device_limits(device()).timestampValidBits, 0u);
    EXPECT_EQ(mLog->count_containing("The device's graphics queue writes no timestamps (timestampValidBits 0); GPU scopes are not "
                                     "timed."),
              1u)
        << mLog->dump();
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "box"), camera_json({0, 0, 0}, {}, 32, 32),
         R"(, "light_array": [{"type": "directional", "direction": [0, -1, -1], "intensity": 2}])");
    for (ERenderMode m : kModes) {
        SCOPED_TRACE(render_mode_name(m));
        mode(m);
        render(0);
        for (uint32_t scope = 0; scope < kGPUScopeCount; ++scope)
            EXPECT_EQ(renderer().profiler().get_gpu_timing(scope).end, 0u) << gpu_scope_name(EGPUScope(scope));
        // The CPU stages are timed as on any device.
        EXPECT_NE(renderer().profiler().get_cpu_timing(uint32_t(ECPUScope::Render)).end, 0u);
    }
    EXPECT_EQ(mLog->count_containing("writes no timestamps"), 1u) << mLog->dump();
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
