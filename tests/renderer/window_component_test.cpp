// The window component through the rendering server on an X server of the
// suite's own: frames presented in the window after the interop pack's
// turn, input drained into the event handlers at each update, a close
// request that leaves rendering going, and a window smaller than the frame.

#include <GLFW/glfw3.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "gfx/vulkan/vk_swap_chain.h"
#include "gfx/vulkan/vk_window.h"
#include "gfx/vulkan/vk_window_input.h"
#include "gfx/window_events.h"
#include "renderer/window_component.h"
#include "tests/gfx/window_test.h"
#include "tests/renderer/engine_fixture.h"
#include "tests/support/entry_table_recorder.h"

namespace vorn {
namespace {

using test::camera_json;
using test::primitive_json;

class WindowComponentTest : public test::EngineTest {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        // The overlay keeps its settings file in the working directory.
        mPreviousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(mDir.path());
        test::EngineTest::SetUp();
        ASSERT_TRUE(start(kFeatureWindow | kFeatureInterop, 64, 64)) << mLog->dump();
        mWindow = mServer->window_component();
        ASSERT_NE(mWindow, nullptr);
        mWindow->event_handlers().push_back({collect, &mEvents, 0});
    }
    void TearDown() override {
        test::EngineTest::TearDown();
        clear_window_events();
        std::filesystem::current_path(mPreviousDirectory);
    }

    static bool collect(Renderer* renderer, void* event, void* events) {
        EXPECT_EQ(renderer, nullptr);
        static_cast<std::vector<WindowEvent>*>(events)->push_back(*static_cast<const WindowEvent*>(event));
        return true;
    }
    void debug_scene() {
        load(primitive_json("box", {0, 0, -4}, {2, 2, 2}, 7, "box"), camera_json({0, 0, 0}, {}, 64, 64));
        renderer().settings().renderMode = uint32_t(ERenderMode::Debug);
        renderer().settings().debugView = uint32_t(EDebugView::Albedo);
    }
    bool render(uint32_t camera = 0) {
        mServer->interop_readback_component().set_enabled(true);
        return mServer->render_frame(camera);
    }
    // Updates until the handlers saw count events (two seconds at most).
    void update_until(size_t count) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
             mEvents.size() < count && std::chrono::steady_clock::now() < end;) {
            test::x11::sync();
            mServer->update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool wait_for_pixel(int x, int y, uint32_t rgb) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2); std::chrono::steady_clock::now() < end;) {
            if (test::x11::pixel(mWindow->window(), x, y) == rgb) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path mPreviousDirectory;
    WindowComponent* mWindow = nullptr;
    std::vector<WindowEvent> mEvents;
};

TEST_F(WindowComponentTest, StartupOpensTheWindowOverABgraFrame) {
    EXPECT_TRUE(mWindow->open());
    EXPECT_NE(mWindow->window(), nullptr);
    EXPECT_NE(mWindow->swap_chain(), nullptr);
    EXPECT_NE(mWindow->overlay(), nullptr);
    EXPECT_EQ(mWindow->color_format(), EFormat::BGRA8_SRGB);
    EXPECT_EQ(renderer().color_format(), EFormat::BGRA8_SRGB);
    EXPECT_EQ(mWindow->width(), 64u);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(WindowComponentTest, FramesArePresentedBeforeTheInteropPack) {
    debug_scene();
    GraphicsBuffer* color = create_buffer(device(), 64 * 64 * 3, 3, EBufferUsage::DeviceLocal, EBufferFlags::None, "colour");
    SceneBufferSet buffers;
    buffers.colorBuffer = color;
    buffers.colorBufferSize = 64 * 64 * 3;
    mServer->set_scene_buffers(buffers, Vector<SceneReference>(allocator()));
    test::EntryTableRecorder recorder;
    ASSERT_TRUE(render()) << mLog->dump();
    // The window (127) presents before the interop readback (0) packs.
    size_t present = 0, pack = 0;
    for (size_t i = 0; i < recorder.calls().size(); ++i) {
        const test::RecordedCall& call = recorder.calls()[i];
        if (std::string(call.name) == "cmdb_present") present = i;
        if (std::string(call.name) == "cmdb_dispatch" &&
            call.argument(1).as<ComputeShader*>() == mServer->interop_readback_component().pipeline())
            pack = i;
    }
    EXPECT_GT(present, 0u);
    EXPECT_GT(pack, present);
    EXPECT_NE(mWindow->current_image(), nullptr);
    EXPECT_TRUE(wait_for_pixel(32, 32, 0xFFFFFF));
    EXPECT_TRUE(wait_for_pixel(1, 1, 0x000000));
    // Without a scene the window shows black.
    mServer->unload_scene();
    EXPECT_FALSE(render(kMainCamera));
    EXPECT_TRUE(wait_for_pixel(32, 32, 0x000000));
    destroy_buffer(color);
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

TEST_F(WindowComponentTest, ACloseRequestClearsOpenAndRenderingGoesOn) {
    debug_scene();
    WindowEvent close = {};
    close.type = EWindowEventType::WindowClose;
    push_window_event(&close);
    EXPECT_TRUE(mWindow->open());
    mServer->update();
    EXPECT_FALSE(mWindow->open());
    ASSERT_EQ(mEvents.size(), 1u);
    EXPECT_EQ(mEvents[0].type, EWindowEventType::WindowClose);
    EXPECT_TRUE(render());
    EXPECT_NE(mWindow->window(), nullptr);
    EXPECT_TRUE(wait_for_pixel(32, 32, 0xFFFFFF));
}

TEST_F(WindowComponentTest, InputReachesTheHandlersAtTheNextUpdates) {
    debug_scene();
    ASSERT_TRUE(render());
    int x = 0, y = 0;
    glfwGetWindowPos(mWindow->window()->mWindow, &x, &y);
    test::x11::move_pointer(x + 20, y + 20);
    // The window system's right button is 3 in X and 1 in GLFW; the engine's is 2.
    test::x11::press_button(3, true);
    test::x11::press_button(3, false);
    update_until(3);
    std::vector<WindowEvent> buttons;
    for (const WindowEvent& event : mEvents)
        if (event.type == EWindowEventType::MouseButton) buttons.push_back(event);
    EXPECT_TRUE(test::same_events(buttons, {test::button_event(EMouseButton::Right, true), test::button_event(EMouseButton::Right, false)}))
        << test::describe(mEvents);

    // A held key: one press, repeats that push nothing, one release.
    mEvents.clear();
    GLFWwindow* glfw = mWindow->window()->mWindow;
    vk_window_key_callback(glfw, GLFW_KEY_A, 38, GLFW_PRESS, 0);
    for (int i = 0; i < 3; ++i) vk_window_key_callback(glfw, GLFW_KEY_A, 38, GLFW_REPEAT, 0);
    vk_window_key_callback(glfw, GLFW_KEY_A, 38, GLFW_RELEASE, 0);
    mServer->update();
    EXPECT_TRUE(test::same_events(mEvents, {test::key_event(EWindowEventType::KeyPressed, GLFW_KEY_A),
                                            test::key_event(EWindowEventType::KeyReleased, GLFW_KEY_A)}))
        << test::describe(mEvents);
    EXPECT_TRUE(mWindow->open());
}

TEST_F(WindowComponentTest, AWindowSmallerThanTheFrameTakesWhatFits) {
    debug_scene();
    ASSERT_TRUE(render());
    glfwSetWindowSize(mWindow->window()->mWindow, 32, 24);
    test::x11::sync();
    // The swap chain finds itself out of date and is made again at the
    // window's new size; every frame keeps the copy inside its image.
    bool shrunk = false;
    for (int frame = 0; frame < 20 && !shrunk; ++frame) {
        mServer->update();
        ASSERT_TRUE(render());
        const Texture* image = mWindow->current_image();
        shrunk = image != nullptr && image->mWidth == 32 && image->mHeight == 24;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(shrunk);
    // The frame's top-left corner: the box begins past texel 14.
    EXPECT_TRUE(wait_for_pixel(20, 20, 0xFFFFFF));
    EXPECT_TRUE(wait_for_pixel(10, 10, 0x000000));
    EXPECT_EQ(mLog->error_count(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
