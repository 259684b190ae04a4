// The denoiser inside the path tracers' frames: the frame is split into two
// submissions around the library's filter, under the "Denoise" scope, only
// when the camera asks and the denoiser is ready. The fake OpenImageDenoise
// on the suite's library path stands in for the library (lavapipe's vendor
// never opens it, so the denoiser is made again with the GPU answering as an
// NVIDIA one); its filter multiplies the radiance by a gain, which shows that
// its output is what the rest of the frame goes on with.

#include <algorithm>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "renderer/render_pipeline.h"
#include "tests/renderer/fake_oidn/fake_oidn_control.h"
#include "tests/renderer/render_modes_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::camera_json;
using test::Rgba8;
using test::srgb_byte;

constexpr uint32_t kSize = 32;

class DenoisedFrameTest : public test::RenderModesTest {
protected:
    void SetUp() override {
        RenderModesTest::SetUp();
        if (HasFatalFailure()) return;
        mFake = test::FakeOidn::find();
        ASSERT_TRUE(mFake.found()) << "the suite runs with the fake library on its path";
        mFake.reset();
        // After the server installed its entry table, which it records.
        mRecorder = std::make_unique<test::EntryTableRecorder>();
        // A grey diffuse sphere left of the centre in a uniform environment
        // of 0.25: the right-hand corners are sky.
        load(R"({"instance_type": "primitive", "primitive_type": "sphere", "position": [-1, 0, -5], "uuid": 1,)"
             R"( "material_override": {"albedo_color": [0.5, 0.5, 0.5], "perceptual_roughness": 1, "metalness": 0}})",
             camera_json({0, 0, 0}, {}, kSize, kSize, R"(, "spp": 4)"), uniform_environment(0.25f));
        renderer().settings().envMapIndex = 0;
    }
    void TearDown() override {
        mRecorder.reset();
        if (mFake.found()) mFake.reset();
        RenderModesTest::TearDown();
    }

    void ask_denoise(bool on) {
        gpu::GPUCamera& camera = renderer().rendering_scene().cameras().edit_camera(0);
        camera.flags = on ? camera.flags | 1u : camera.flags & ~1u;
        neutral();
    }
    void enable_denoiser() {
        mRecorder->replace(&GraphicsEntryTable::get_device_vendor, +[](GraphicsDevice*) { return EDeviceVendor::NVIDIA; });
        Denoiser& denoiser = renderer().pipeline().denoiser();
        denoiser.shutdown();
        ASSERT_TRUE(denoiser.init(device(), mWidth, mHeight)) << mLog->dump();
    }

    struct Frame {
        std::vector<Rgba8> image;
        size_t submissions = 0;
        bool denoiseScope = false;
        std::vector<std::string> libraryCalls;
        // The denoiser's buffer taken from the library and given back: once
        // around what each submission does with it.
        size_t acquires = 0, releases = 0;
    };
    Frame render_recorded() {
        mRecorder->clear();
        mFake.reset();
        mFake.set_gain(2.0f);
        Frame frame;
        EXPECT_EQ(renderer().render_frame(0), ERenderResult::Rendered) << mLog->dump();
        frame.submissions = mRecorder->count("submit_command_buffer");
        for (const test::RecordedCall* call : mRecorder->calls_of("cmdb_begin_marker"))
            frame.denoiseScope = frame.denoiseScope || call->argument(1).text == "Denoise";
        for (size_t i = 0; i < mFake.call_count(); ++i) frame.libraryCalls.emplace_back(mFake.call(i));
        GraphicsBuffer* shared = renderer().pipeline().denoiser().data_buffer();
        for (const test::RecordedCall* call : mRecorder->calls_of("cmdb_acquire_external_buffer"))
            frame.acquires += call->argument(1).as<GraphicsBuffer*>() == shared ? 1 : 0;
        for (const test::RecordedCall* call : mRecorder->calls_of("cmdb_release_external_buffer"))
            frame.releases += call->argument(1).as<GraphicsBuffer*>() == shared ? 1 : 0;
        frame.image = read_color_target();
        return frame;
    }
    // The mean of a colour channel over the right-hand corners' sky.
    double sky(const std::vector<Rgba8>& image) const {
        double sum = 0.0;
        for (uint32_t y : {0u, 1u, kSize - 2, kSize - 1})
            for (uint32_t x : {kSize - 2, kSize - 1}) sum += texel(image, x, y).g;
        return sum / 8.0;
    }

    test::FakeOidn mFake;
    std::unique_ptr<test::EntryTableRecorder> mRecorder;
};

TEST_F(DenoisedFrameTest, OnlyACameraThatAsksSplitsTheFrameAroundTheLibrarysFilter) {
    for (ERenderMode m : {ERenderMode::FastPathTracer, ERenderMode::RefPathTracer}) {
        SCOPED_TRACE(uint32_t(m));
        mode(m);
        ask_denoise(true);
        // The denoiser lavapipe leaves disabled: pre-render, the frame in
        // one submission, post-render.
        ASSERT_FALSE(renderer().pipeline().denoiser().is_enabled());
        const Frame plain = render_recorded();
        EXPECT_EQ(plain.submissions, 3u);
        EXPECT_FALSE(plain.denoiseScope);
        EXPECT_TRUE(plain.libraryCalls.empty());
        EXPECT_NEAR(sky(plain.image), srgb_byte(0.25f), 2.0);
    }
}

// The fast path tracer denoises the indirect light with the sky beneath it
// (the direct light comes after), the reference its whole trace (the sky is
// composited after): the doubling filter shows in each where its output went.
TEST_F(DenoisedFrameTest, TheFiltersOutputIsWhatTheFrameGoesOnWith) {
    enable_denoiser();
    if (HasFatalFailure()) return;
    const gpu::GPUCamera& camera = renderer().rendering_scene().cameras().get_camera(0);
    const float4 clip = float4{-1.0f, 0.0f, -5.0f, 1.0f} * camera.viewProjection;
    const uint32_t cx = uint32_t((clip.x / clip.w * 0.5f + 0.5f) * kSize), cy = uint32_t((0.5f - clip.y / clip.w * 0.5f) * kSize);
    // The middle of the sphere's 3 x 3 centre: a diffuse sphere in a uniform
    // environment shows albedo times its radiance, 0.125.
    auto sphere = [&](const std::vector<Rgba8>& image) {
        std::vector<uint8_t> values;
        for (uint32_t y = cy - 1; y <= cy + 1; ++y)
            for (uint32_t x = cx - 1; x <= cx + 1; ++x) values.push_back(texel(image, x, y).g);
        std::nth_element(values.begin(), values.begin() + 4, values.end());
        return double(values[4]);
    };
    const std::string colour = "oidnSetFilterImage(color, 259, " + std::to_string(kSize) + ", " + std::to_string(kSize) + ", 0, 0, 0)";
    for (ERenderMode m : {ERenderMode::FastPathTracer, ERenderMode::RefPathTracer}) {
        SCOPED_TRACE(uint32_t(m));
        mode(m);
        ask_denoise(false);
        const Frame off = render_recorded();
        EXPECT_EQ(off.submissions, 3u);
        EXPECT_FALSE(off.denoiseScope);
        EXPECT_TRUE(off.libraryCalls.empty()) << off.libraryCalls.front();
        EXPECT_EQ(off.acquires + off.releases, 0u);

        ask_denoise(true);
        const Frame on = render_recorded();
        // The frame up to the filter, the filter on the CPU, the rest.
        EXPECT_EQ(on.submissions, 4u);
        EXPECT_TRUE(on.denoiseScope);
        // Written for the filter in the first submission, read from it in the second.
        EXPECT_EQ(on.acquires, 2u);
        EXPECT_EQ(on.releases, 2u);
        auto calls = [&](const std::string& prefix) {
            return std::count_if(on.libraryCalls.begin(), on.libraryCalls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(calls("oidnExecuteFilter"), 1);
        EXPECT_EQ(calls("error"), 0);
        // The filter is set up for the camera's size once, by the first frame.
        EXPECT_EQ(calls(colour), m == ERenderMode::FastPathTracer ? 1 : 0);

        EXPECT_NEAR(sky(off.image), srgb_byte(0.25f), 2.0);
        EXPECT_NEAR(sphere(off.image), srgb_byte(0.125f), 4.0);
        if (m == ERenderMode::FastPathTracer) {
            EXPECT_NEAR(sky(on.image), srgb_byte(0.5f), 2.0);
        } else {
            EXPECT_NEAR(sky(on.image), srgb_byte(0.25f), 2.0);
            EXPECT_NEAR(sphere(on.image), srgb_byte(0.25f), 4.0);
        }
    }
    EXPECT_EQ(engine_errors(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
