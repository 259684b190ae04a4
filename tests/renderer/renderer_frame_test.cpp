// The frame loop through the rendering server: the result codes, the
// injection points each frame raises, the frame index, the global constants
// and the debug mode's image.

#include <string>
#include <vector>

#include "gfx/vulkan/vk_device.h"
#include "renderer/render_pipeline.h"
#include "tests/renderer/engine_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::camera_json;
using test::primitive_json;

// Counts the raises of the points it is registered at and answers as told.
struct PointProbe {
    // Counts of raises since attach or since the probe was last reset; each call of render_frame
    // that gets as far as a point adds one.
    uint32_t preRender = 0;
    uint32_t postRender = 0;
    // The camera index carried by the FrameEvent of the latest post-render raise; it stays 0 until
    // post-render is raised.
    int32_t lastCamera = 0;
    // The values pre and post return; a false from pre stops the frame before rendering, and a
    // false from post still keeps the image.
    bool preAnswer = true;
    bool postAnswer = true;

    // The third argument is the user pointer attach passes to add_callback, so it is always the
    // probe; the event pointer is ignored here.
    static bool pre(Renderer*, void*, void* self) {
        PointProbe& probe = *static_cast<PointProbe*>(self);
        ++probe.preRender;
        return probe.preAnswer;
    }
    // Unlike pre, post reads its event as a FrameEvent, so only the post-render raise is relied on
    // to carry the camera index.
    static bool post(Renderer*, void* event, void* self) {
        PointProbe& probe = *static_cast<PointProbe*>(self);
        ++probe.postRender;
        probe.lastCamera = static_cast<const FrameEvent*>(event)->cameraIndex;
        return probe.postAnswer;
    }
    // Both callbacks are registered at priority 10 with this probe's address, so the probe must
    // stay at that address while the renderer can raise them.
    void attach(Renderer& renderer) {
        renderer.add_callback(uint8_t(EInjectionPoint::PreRender), pre, 10, this);
        renderer.add_callback(uint8_t(EInjectionPoint::PostRender), post, 10, this);
    }
};

// The driver's submission until the device is lost at the lose-at-th call
// from the staging on; the calls counted, that one's and any after it.
uint32_t gSubmitCalls = 0;
// The 1-based submission count at which loss begins: with 1 the first submission already fails.
// Every call at or past it returns VK_ERROR_DEVICE_LOST without reaching the driver, but still
// increments gSubmitCalls, so that counter shows whether any later work tried to submit.
uint32_t gLoseAt = 0;
// Same signature as vkQueueSubmit, so it can replace the device's mQueueSubmit pointer and be
// swapped back at the end.
VKAPI_ATTR VkResult VKAPI_CALL submit_until_lost(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence) {
    if (++gSubmitCalls >= gLoseAt) return VK_ERROR_DEVICE_LOST;
    return vkQueueSubmit(queue, count, submits, fence);
}

class RendererFrameTest : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        // The probe is attached only after start succeeds, so SetUp's own work raises nothing it
        // counts.
        ASSERT_TRUE(start(0)) << mLog->dump();
        mProbe.attach(renderer());
    }
    // A white box filling the middle of the view of the scene's cameras:
    // camera 0 64 x 64, camera 1 32 x 16, camera 2 larger than the viewport.
    void load_box_scene() {
        // The viewport is 64 x 64, so camera 2's width of 65 is one texel too wide; only its width
        // exceeds the viewport.
        load(primitive_json("box", {0, 0, -4}, {2, 2, 2}, 1, "box"),
             camera_json({0, 0, 0}, {}, 64, 64) + "," + camera_json({0, 0, 0}, {}, 32, 16) + "," + camera_json({0, 0, 0}, {}, 65, 8));
    }
    // Only the settings change here; they take effect at the next render_frame.
    void debug_mode(EDebugView view = EDebugView::Albedo) {
        renderer().settings().renderMode = uint32_t(ERenderMode::Debug);
        renderer().settings().debugView = uint32_t(view);
    }
    // Each camera keeps its own frame index; -1 reads the main camera, which the wrap test renders
    // through kMainCamera.
    uint32_t frame_index(int32_t camera) { return renderer().rendering_scene().cameras().get_camera(camera).get_frame_index(); }

    PointProbe mProbe;
};

TEST_F(RendererFrameTest, WithoutASceneTheFrameIsBlackAndStillReachesPostRender) {
    // With no scene, both the renderer and the server refuse the frame, yet the points are still
    // raised.
    ASSERT_EQ(renderer().render_frame(kMainCamera), ERenderResult::NoScene);
    EXPECT_FALSE(mServer->render_frame(kMainCamera));
    for (const test::Rgba8& t : read_color_target()) {
        ASSERT_EQ(t.r + t.g + t.b, 0);
        ASSERT_EQ(t.a, 255);
    }
    // Two calls, each raising pre-render and post-render once, give 2 of each.
    EXPECT_EQ(mProbe.preRender, 2u);
    EXPECT_EQ(mProbe.postRender, 2u);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(RendererFrameTest, TheDebugModeDrawsTheChannelStraightIntoColorRT) {
    load_box_scene();
    debug_mode();
    // The recorder captures entry-table calls only while alive, so it is built before the frame it
    // inspects.
    test::EntryTableRecorder recorder;
    ASSERT_EQ(renderer().render_frame(0), ERenderResult::Rendered) << mLog->dump();
    const std::vector<test::Rgba8> image = read_color_target();
    // The default material is white; around the box the frame is black.
    EXPECT_GT(texel(image, 32, 32).r, 250);
    EXPECT_EQ(texel(image, 1, 1).r, 0);
    // More than 200 of the 4096 texels must be lit, so the box covers a real area and not just the
    // centre texel.
    EXPECT_GT(lit_texels(image), 200u);
    // The debug scope and no post-processing.
    std::vector<std::string> scopes;
    // Argument 1 of cmdb_begin_marker is the scope's name, so this collects the frame's scope
    // names in order.
    for (const test::RecordedCall* call : recorder.calls_of("cmdb_begin_marker")) scopes.push_back(call->argument(1).text);
    EXPECT_NE(std::find(scopes.begin(), scopes.end(), "Debug"), scopes.end());
    EXPECT_EQ(std::find(scopes.begin(), scopes.end(), "Post Process"), scopes.end());
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(RendererFrameTest, ASmallerCameraDrawsIntoTheTopLeftCorner) {
    load_box_scene();
    debug_mode();
    ASSERT_EQ(renderer().render_frame(1), ERenderResult::Rendered);
    const std::vector<test::Rgba8> image = read_color_target();
    // Camera 1 is 32 x 16, so its image must fall inside columns 0 to 31 and rows 0 to 15.
    EXPECT_GT(lit_texels(image, 0, 0, 32, 16), 0u);
    // The two rectangles are everything right of column 32, and everything below row 16 left of
    // it; together they cover all texels outside the corner.
    EXPECT_EQ(lit_texels(image, 32, 0, 64, 64) + lit_texels(image, 0, 16, 32, 64), 0u);
}

TEST_F(RendererFrameTest, TheFrameIndexAdvancesPerRenderAndWraps) {
    load_box_scene();
    debug_mode();
    EXPECT_EQ(renderer().render_frame(0), ERenderResult::Rendered);
    EXPECT_EQ(renderer().render_frame(0), ERenderResult::Rendered);
    // Two renders of camera 0 advance its index from 0 to 2, while camera 1, never rendered, stays
    // at 0.
    EXPECT_EQ(frame_index(0), 2u);
    EXPECT_EQ(frame_index(1), 0u);
    // From 65535, one more render gives 0 rather than 65536.
    renderer().edit_main_camera().set_frame_index(65535);
    EXPECT_EQ(renderer().render_frame(kMainCamera), ERenderResult::Rendered);
    EXPECT_EQ(frame_index(-1), 0u);
}

TEST_F(RendererFrameTest, ACameraLargerThanTheViewportIsRefusedButTheFrameGoesOn) {
    load_box_scene();
    debug_mode();
    EXPECT_EQ(renderer().render_frame(2), ERenderResult::Refused);
    EXPECT_FALSE(mServer->render_frame(2));
    // Both refusals still reach post-render with camera 2, and the index still advances by one per
    // call to 2.
    EXPECT_EQ(mProbe.postRender, 2u);
    EXPECT_EQ(mProbe.lastCamera, 2);
    EXPECT_EQ(frame_index(2), 2u);
}

TEST_F(RendererFrameTest, CameraIndicesPastTheSceneAreRefusedBeforeAnythingRuns) {
    load_box_scene();
    debug_mode();
    // The scene has cameras 0 to 2, so every index here is past its end.
    for (uint32_t index : {3u, 4u, 1000u, 0x80000000u}) {
        EXPECT_EQ(renderer().render_frame(index), ERenderResult::Refused) << index;
    }
    // One log line per refused index; the refusal comes before any camera array is indexed, so no
    // bounds assertion fires.
    EXPECT_EQ(mLog->count_containing("is not a camera of the scene"), 4u) << mLog->dump();
    EXPECT_EQ(mLog->count("Assertion failed: i < mSize"), 0u);
    EXPECT_EQ(mProbe.preRender, 0u);
    EXPECT_EQ(mProbe.postRender, 0u);
    // No camera, including the main one, had its index touched.
    for (int32_t camera : {-1, 0, 1, 2}) EXPECT_EQ(frame_index(camera), 0u);
}

TEST_F(RendererFrameTest, ARenderModeOutsideTheFourIsRefused) {
    load_box_scene();
    // Count is one past the last valid mode; the log below names it as 4.
    renderer().settings().renderMode = uint32_t(ERenderMode::Count);
    EXPECT_EQ(renderer().render_frame(0), ERenderResult::Refused);
    EXPECT_EQ(mLog->count("Render mode 4 is not a render mode."), 1u) << mLog->dump();
    // The refused mode still raises post-render once.
    EXPECT_EQ(mProbe.postRender, 1u);
}

TEST_F(RendererFrameTest, AFalsePreRenderSkipsTheFrame) {
    load_box_scene();
    debug_mode();
    mProbe.preAnswer = false;
    EXPECT_EQ(renderer().render_frame(0), ERenderResult::CallbackStopped);
    EXPECT_EQ(mProbe.postRender, 0u);
    // A stopped pre-render leaves the index at 0 and the colour target unlit.
    EXPECT_EQ(frame_index(0), 0u);
    EXPECT_EQ(lit_texels(read_color_target()), 0u);
}

TEST_F(RendererFrameTest, AFalsePostRenderKeepsTheFrameButNotItsIndex) {
    load_box_scene();
    debug_mode();
    mProbe.postAnswer = false;
    EXPECT_EQ(renderer().render_frame(0), ERenderResult::CallbackStopped);
    // The image below is drawn, but the frame index is left at 0.
    EXPECT_EQ(frame_index(0), 0u);
    EXPECT_GT(lit_texels(read_color_target()), 0u);
}

TEST_F(RendererFrameTest, GlobalConstantsNameTheCameraSlotAndTheViewport) {
    // Two boxes, three scene cameras and one point light, given as the extra JSON appended to the
    // scene.
    load(primitive_json("box", {0, 0, -4}, {1, 1, 1}, 1, "a") + "," + primitive_json("box", {2, 0, -4}, {1, 1, 1}, 2, "b"),
         camera_json({}, {}, 16, 16) + "," + camera_json({}, {}, 16, 16) + "," + camera_json({}, {}, 8, 8),
         R"(, "light_array": [{"type": "point", "position": [0, 3, 0]}])");
    debug_mode(EDebugView::NormalWS);
    // A FrameContext built by hand lets global_constants be read without rendering a frame.
    FrameContext frame;
    frame.settings = renderer().settings();
    frame.scene = &renderer().rendering_scene();
    frame.cameraIndex = kMainCamera;
    gpu::GlobalConstants constants = renderer().pipeline().global_constants(frame);
    EXPECT_EQ(constants.cameraSlot, 3u);  // the main camera after the three scene cameras
    EXPECT_EQ(constants.lightCount, 1u);
    EXPECT_EQ(constants.entityCount, 2u);
    EXPECT_EQ(constants.instanceCount, renderer().rendering_scene().instances().size());
    EXPECT_EQ(constants.globalFlags, 3u);
    EXPECT_EQ(constants.debugView, uint32_t(EDebugView::NormalWS));
    EXPECT_EQ(constants.envMapIndex, -1);
    EXPECT_EQ(constants.reserved, 0u);
    // A scene camera's slot is its own index.
    frame.cameraIndex = 2;
    constants = renderer().pipeline().global_constants(frame);
    EXPECT_EQ(constants.cameraSlot, 2u);
    // The renderer's viewport, not the 8 x 8 camera's.
    EXPECT_EQ(constants.viewport, (float4{64.0f, 64.0f, 1.0f / 64.0f, 1.0f / 64.0f}));
}

TEST_F(RendererFrameTest, MsaaModesAreTheLastThreeAntiAliasingValues) {
    // Values 3, 4 and 5 are the MSAA modes, with level 1 to 3 and 2 to the power of that level as
    // samples; for example 5 gives level 3 and 8 samples. Value 6, past them, reads as no MSAA
    // with one sample.
    const struct {
        uint32_t antiAliasing;
        bool msaa;
        uint32_t level;
        uint32_t samples;
    } cases[] = {{0, false, 0, 1}, {1, false, 0, 1}, {2, false, 0, 1}, {3, true, 1, 2}, {4, true, 2, 4}, {5, true, 3, 8}, {6, false, 0, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(is_msaa_mode(c.antiAliasing), c.msaa) << c.antiAliasing;
        EXPECT_EQ(msaa_level(c.antiAliasing), c.level) << c.antiAliasing;
        EXPECT_EQ(msaa_sample_count(msaa_level(c.antiAliasing)), c.samples) << c.antiAliasing;
    }
}

// Each of a frame's three submissions may meet the loss: the frame ends
// there, reported as lost, with nothing of it kept (no post-render raised
// after a lost render, no frame index advanced), and neither it nor any later
// frame, load, pick or traced ray reaches the device again.
TEST_F(RendererFrameTest, ALostDeviceEndsTheFrameAtTheSubmissionThatMetItAndEveryLaterCall) {
    // A frame makes three submissions; step s sets the loss at submission s + 1, i.e. at the named
    // stage.
    const char* steps[] = {"pre-render", "render", "post-render"};
    for (uint32_t step = 0; step < 3; ++step) {
        SCOPED_TRACE(steps[step]);
        if (step > 0) {
            // From the second step on, the server is shut down and started again, so each step
            // begins with a device that has not been lost.
            mServer->shutdown();
            ASSERT_TRUE(start(0)) << mLog->dump();
            // The renderer keeps its callbacks across start-ups.
            mProbe = PointProbe{};
        }
        load_box_scene();
        debug_mode();
        // Clearing the log makes the message counts below cover this step alone.
        mLog->clear();
        gSubmitCalls = 0;
        gLoseAt = step + 1;
        device()->mQueueSubmit = submit_until_lost;
        EXPECT_EQ(renderer().render_frame(0), ERenderResult::DeviceLost);
        EXPECT_TRUE(is_device_lost(device()));
        // Post-render is raised only when the loss comes at its own submission, the third; earlier
        // losses end the frame before it.
        EXPECT_EQ(mProbe.postRender, step == 2 ? 1u : 0u);
        EXPECT_EQ(frame_index(0), 0u);

        // Every later call is refused: a second frame, a server frame, a load, a pick and a traced
        // ray.
        EXPECT_EQ(renderer().render_frame(0), ERenderResult::DeviceLost);
        EXPECT_FALSE(mServer->render_frame(kMainCamera));
        EXPECT_FALSE(try_load(primitive_json("box", {0, 0, -4}, {2, 2, 2}, 1, "box"), camera_json({0, 0, 0}, {}, 64, 64)));
        float3 position = {};
        SceneReference reference;
        EXPECT_FALSE(mServer->pick_pixel(0, {32, 32}, position, reference));
        EXPECT_FALSE(mServer->trace_ray({0, 0, 0}, {0, 0, -1}, {0, 10}, position, reference));
        // No submission was attempted after the one that met the loss.
        EXPECT_EQ(gSubmitCalls, step + 1) << "work reached the lost device";
        // One loss report, two render_frame refusals (the renderer call and the server call) and
        // one pick refusal.
        EXPECT_EQ(mLog->count_containing("The device was lost (VK_ERROR_DEVICE_LOST from vkQueueSubmit)"), 1u) << mLog->dump();
        EXPECT_EQ(mLog->count_containing("render_frame: the device was lost; no frame is rendered."), 2u) << mLog->dump();
        EXPECT_EQ(mLog->count_containing("pick_pixel: the device was lost"), 1u) << mLog->dump();
        EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
        // Restores the driver's submission for the next step and for teardown.
        device()->mQueueSubmit = vkQueueSubmit;
    }
}

}  // namespace
}  // namespace vorn
