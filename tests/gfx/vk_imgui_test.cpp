/*
 * Tests the ImGui overlay on a Vulkan window, mostly by reading back pixels from the X11 window.
 * The fixture creates one overlay on the present-test window, inside a temporary working
 * directory. Each frame goes through the same steps: imgui_new_frame and imgui_end_frame build a
 * filled rectangle, then cmdb_draw_imgui records it over a background colour on a swap-chain
 * image. The overlay keeps one frame buffer per image in mFrameBuffers, keyed by the image's
 * Texture pointer. Releasing the window or destroying the swap chain empties that map. The last
 * test checks result logging without any device.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <GLFW/glfw3.h>
#include <X11/keysym.h>
#include <imgui.h>

#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_imgui.h"
#include "gfx/vulkan/vk_imgui_library.h"
#include "gfx/vulkan/vk_swap_chain.h"
#include "gfx/vulkan/vk_window.h"
#include "gfx/vulkan/vk_window_input.h"
#include "tests/gfx/window_test.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// Packs 0xRRGGBB into an opaque ImGui colour, e.g. 0x123456 gives red 0x12, green 0x34, blue 0x56
// and alpha 0xFF.
ImU32 imgui_colour(uint32_t rgb) { return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF); }

// The window's key callback as GLFW holds it now.
GLFWkeyfun installed_key_callback(GLFWwindow* window) {
    // GLFW has no getter for the key callback, but setting one returns the one it replaces, so it
    // is swapped out and put straight back, leaving the window as it was.
    GLFWkeyfun current = glfwSetKeyCallback(window, nullptr);
    glfwSetKeyCallback(window, current);
    return current;
}

// The overlay on the fixture's window, in a working directory of its own
// (the library keeps its settings file there).
class OverlayTest : public test::PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        // After a fatal failure in the base set-up there is no usable device or window, so the
        // directory is left alone and no overlay is made; TearDown copes with both.
        if (HasFatalFailure()) return;
        mPreviousDirectory = std::filesystem::current_path();
        // The directory changes before imgui_create because the library keeps its imgui.ini
        // relative to the working directory, as SettingsAreSavedInTheWorkingDirectory checks.
        std::filesystem::current_path(mDirectory.path());
        mOverlay = imgui_create(mDevice, mWindow, EFormat::BGRA8_SRGB);
        ASSERT_NE(mOverlay, nullptr) << mLog->dump();
        ASSERT_EQ(mOverlay->mWindow, mWindow) << mLog->dump();
    }
    void TearDown() override {
        // Tests that destroy the overlay themselves set mOverlay to null, so it is not destroyed
        // twice here.
        if (mOverlay != nullptr) imgui_destroy(mOverlay);
        if (!mPreviousDirectory.empty()) std::filesystem::current_path(mPreviousDirectory);
        PresentTest::TearDown();
    }

    // The user interface of one frame: a filled rectangle from (16, 16) to (48, 48).
    void build_interface(uint32_t rgb) {
        // Draw data exists only after imgui_end_frame; without this pair cmdb_draw_imgui records
        // nothing, as NothingIsDrawnWithoutDrawDataOrAWindow shows.
        imgui_new_frame();
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(16, 16), ImVec2(48, 48), imgui_colour(rgb));
        imgui_end_frame();
    }

    // A frame of the background colour with the rectangle drawn over it,
    // the viewport set to the given size before the overlay draws.
    Texture* overlay_frame(uint32_t background, uint32_t rectangle, uint32_t viewport = kSize, SwapChain* swapChain = nullptr) {
        build_interface(rectangle);
        // The viewport is set before the draw because a frame buffer takes its size from the
        // viewport when it is first made for an image.
        return present_frame_on(swapChain != nullptr ? swapChain : mSwapChain, background, [&](Texture* image) {
            cmdb_set_viewport(mCommands, 0, 0, viewport, viewport);
            cmdb_set_render_targets_1(mCommands, image);
            cmdb_draw_imgui(mCommands, mOverlay, image);
        });
    }

    // Null for an image the overlay has not yet drawn to.
    const OverlayFrameBuffer* frame_buffer_of(Texture* image) { return mOverlay->mFrameBuffers.find_value(image); }

    test::TempDir mDirectory;
    std::filesystem::path mPreviousDirectory;
    ImGuiInstance* mOverlay = nullptr;
};

TEST_F(OverlayTest, ARectangleIsDrawnOverThePresentedFrame) {
    ASSERT_NE(overlay_frame(test::kRed, test::kGreen), nullptr) << mLog->dump();
    EXPECT_TRUE(wait_for_pixel(mWindow, 32, 32, test::kGreen));
    // (17, 47) lies just inside the rectangle's lower-left corner, so the rectangle's full extent
    // is drawn, not only its centre.
    EXPECT_TRUE(wait_for_pixel(mWindow, 17, 47, test::kGreen));
    // 4 and 14 lie before the rectangle's start at 16, and 50 and 60 past its end at 48, so each
    // of these diagonal points keeps the background.
    for (int xy : {4, 14, 50, 60}) EXPECT_EQ(test::x11::pixel(mWindow, xy, xy), test::kRed) << xy;
    EXPECT_EQ(mLog->count_containing("Error: VkResult"), 0u) << mLog->dump();
}

TEST_F(OverlayTest, EachImageGetsOneFrameBufferUntilTheWindowIsReleased) {
    std::set<Texture*> images;
    // Six frames cycle through the swap chain's images. The map staying the size of the set of
    // distinct images means no image ever gets a second frame buffer.
    for (uint32_t frame = 0; frame < 6; ++frame) {
        Texture* image = overlay_frame(test::kRed, test::kBlue);
        ASSERT_NE(image, nullptr);
        images.insert(image);
        EXPECT_EQ(mOverlay->mFrameBuffers.size(), images.size()) << "frame " << frame;
        ASSERT_NE(frame_buffer_of(image), nullptr);
    }
    EXPECT_GE(images.size(), 2u);

    // Release empties the map and detaches the window; after imgui_set_window the next frame makes
    // exactly one frame buffer again.
    imgui_release_window(mOverlay);
    EXPECT_EQ(mOverlay->mFrameBuffers.size(), 0u);
    EXPECT_EQ(mOverlay->mWindow, nullptr);
    imgui_set_window(mOverlay, mWindow);
    EXPECT_EQ(mOverlay->mWindow, mWindow);
    ASSERT_NE(overlay_frame(test::kRed, test::kBlue), nullptr);
    EXPECT_EQ(mOverlay->mFrameBuffers.size(), 1u);
    EXPECT_TRUE(wait_for_pixel(mWindow, 32, 32, test::kBlue));
}

// A frame buffer keeps the size of the viewport it was first made for; the
// overlay's drawing stays inside it.
TEST_F(OverlayTest, AViewportSmallerThanTheImageFixesItsFrameBuffer) {
    // With a 32-pixel viewport, (20, 20) is inside both the rectangle and the viewport. (40, 40)
    // is inside the rectangle but outside the viewport, so it stays red.
    Texture* first = overlay_frame(test::kRed, test::kGreen, 32);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(frame_buffer_of(first), nullptr);
    EXPECT_EQ(frame_buffer_of(first)->mWidth, 32u);
    EXPECT_EQ(frame_buffer_of(first)->mHeight, 32u);
    EXPECT_TRUE(wait_for_pixel(mWindow, 20, 20, test::kGreen));
    EXPECT_EQ(test::x11::pixel(mWindow, 40, 40), test::kRed);

    for (uint32_t frame = 0; frame < 6; ++frame) {
        Texture* image = overlay_frame(test::kRed, test::kGreen);
        ASSERT_NE(image, nullptr);
        // When the swap chain hands back the first image, its frame buffer keeps the width 32 even
        // though the viewport is now kSize.
        uint32_t expected = image == first ? 32u : kSize;
        EXPECT_EQ(frame_buffer_of(image)->mWidth, expected) << "frame " << frame;
    }
}

TEST_F(OverlayTest, AViewportLargerThanTheImageIsClampedToIt) {
    // A viewport of 2 * kSize is clamped to the kSize image.
    Texture* image = overlay_frame(test::kRed, test::kGreen, 2 * kSize);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(frame_buffer_of(image)->mWidth, kSize);
    EXPECT_EQ(frame_buffer_of(image)->mHeight, kSize);
    EXPECT_TRUE(wait_for_pixel(mWindow, 32, 32, test::kGreen));
}

TEST_F(OverlayTest, TheImageIsLeftReadyForOnePresentTransition) {
    build_interface(test::kGreen);
    cmdb_reset(mCommands);
    Texture* image = acquire_swap_chain_image(mSwapChain);
    ASSERT_NE(image, nullptr);
    // The frame is recorded by hand rather than through present_frame_on, so the image's layout
    // and the queued barriers can be checked before cmdb_present.
    cmdb_copy_texture(mCommands, mColour, image);
    cmdb_set_viewport(mCommands, 0, 0, kSize, kSize);
    cmdb_set_render_targets_1(mCommands, image);
    cmdb_draw_imgui(mCommands, mOverlay, image);
    // The draw leaves the image as a colour attachment with no barrier pending, so cmdb_present
    // queues exactly one transition.
    EXPECT_EQ(image->mLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_TRUE(mCommands->mPendingImageBarriers.empty());
    // The library's viewport replaced the engine's in the recording.
    EXPECT_NE(mCommands->mViewportEpoch, mCommands->mEpoch);

    cmdb_present(mCommands, image, mSwapChain);
    ASSERT_EQ(mCommands->mPendingImageBarriers.size(), 1u);
    EXPECT_EQ(mCommands->mPendingImageBarriers[0].oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(mCommands->mPendingImageBarriers[0].newLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    cmdb_close(mCommands);
    submit_command_buffer(mQueue, mCommands);
    wait_for_queue(mQueue);
    EXPECT_TRUE(wait_for_pixel(mWindow, 32, 32, test::kGreen));
}

TEST_F(OverlayTest, EngineInputArrivesThroughTheLibraryAndAfterIt) {
    // The pointer move's event is collected here so it does not show up among the four events
    // compared below.
    test::x11::move_pointer(10, 10);
    collect_events(mWindow, 1);
    // The library's callbacks sit in front of the engine's and pass input on.
    EXPECT_NE(installed_key_callback(mWindow->mWindow), &vk_window_key_callback);
    // A key press and release, then X11 button 3 (right) pressed and released: four events in the
    // order listed in expected.
    auto type_key = [&](unsigned long keysym) {
        test::x11::press_key(keysym, true);
        test::x11::press_key(keysym, false);
        test::x11::press_button(3, true);
        test::x11::press_button(3, false);
        return collect_events(mWindow, 4);
    };
    std::vector<WindowEvent> expected = {
        test::key_event(EWindowEventType::KeyPressed, GLFW_KEY_E), test::key_event(EWindowEventType::KeyReleased, GLFW_KEY_E),
        test::button_event(EMouseButton::Right, true), test::button_event(EMouseButton::Right, false)};
    std::vector<WindowEvent> events = type_key(XK_e);
    EXPECT_TRUE(test::same_events(events, expected)) << test::describe(events);

    // Once released, the engine's own callback is installed directly again and the same events
    // still arrive.
    imgui_release_window(mOverlay);
    EXPECT_EQ(installed_key_callback(mWindow->mWindow), &vk_window_key_callback);
    events = type_key(XK_e);
    EXPECT_TRUE(test::same_events(events, expected)) << test::describe(events);
}

TEST_F(OverlayTest, TheOverlayMovesToASecondWindow) {
    Window* second = open_window(kSize, kSize);
    ASSERT_NE(second, nullptr);
    glfwSetWindowPos(second->mWindow, 200, 0);
    SwapChain* swapChain = create_swap_chain(mDevice, second, mQueue, EFormat::BGRA8_SRGB);
    ASSERT_NE(swapChain, nullptr);
    ASSERT_NE(overlay_frame(test::kRed, test::kGreen), nullptr);

    // The window is released before it is set, and the log check confirms that imgui_set_window
    // did not fail.
    imgui_release_window(mOverlay);
    imgui_set_window(mOverlay, second);
    EXPECT_EQ(mOverlay->mWindow, second);
    EXPECT_EQ(mLog->count("Vulkan API: imgui_set_window failed."), 0u);
    // These frames go through the second window's swap chain: a green background with a blue
    // rectangle.
    for (uint32_t frame = 0; frame < 3; ++frame) ASSERT_NE(overlay_frame(test::kGreen, test::kBlue, kSize, swapChain), nullptr);
    EXPECT_TRUE(wait_for_pixel(second, 32, 32, test::kBlue));
    EXPECT_TRUE(wait_for_pixel(second, 4, 4, test::kGreen));
    destroy_swap_chain(swapChain);
}

TEST_F(OverlayTest, SettingsAreSavedInTheWorkingDirectory) {
    ASSERT_NE(overlay_frame(test::kRed, test::kGreen), nullptr);
    // The settings file is written by the time the overlay is destroyed; mOverlay is nulled so
    // TearDown skips it.
    imgui_destroy(mOverlay);
    mOverlay = nullptr;
    EXPECT_TRUE(std::filesystem::exists(mDirectory.file("imgui.ini")));
}

// Frame buffers are keyed by texture records, which a new swap chain may put
// at the same addresses: the old ones go with their images.
TEST_F(OverlayTest, ASwapChainReplacedUnderTheOverlayDropsItsFrameBuffers) {
    for (uint32_t frame = 0; frame < 3; ++frame) ASSERT_NE(overlay_frame(test::kRed, test::kGreen), nullptr);
    EXPECT_GT(mOverlay->mFrameBuffers.size(), 0u);
    // Destroying the swap chain drops the frame buffers keyed by its images, so records reused at
    // the same addresses cannot meet stale ones.
    destroy_swap_chain(mSwapChain);
    EXPECT_EQ(mOverlay->mFrameBuffers.size(), 0u);
    // Stored in the fixture member so the tear-down destroys the replacement.
    mSwapChain = create_swap_chain(mDevice, mWindow, mQueue, EFormat::BGRA8_SRGB);
    ASSERT_NE(mSwapChain, nullptr);
    for (uint32_t frame = 0; frame < 3; ++frame) ASSERT_NE(overlay_frame(test::kBlue, test::kRed), nullptr);
    EXPECT_TRUE(wait_for_pixel(mWindow, 32, 32, test::kRed));
    EXPECT_TRUE(wait_for_pixel(mWindow, 4, 4, test::kBlue));
}

TEST_F(OverlayTest, NothingIsDrawnWithoutDrawDataOrAWindow) {
    // No frame was built yet.
    Texture* image = present_frame(test::kRed, [&](Texture* target) {
        // With no frame built yet, the draw leaves the target in the transfer layout it had and
        // makes no frame buffer.
        cmdb_draw_imgui(mCommands, mOverlay, target);
        EXPECT_EQ(target->mLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    });
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(mOverlay->mFrameBuffers.size(), 0u);

    // Released: frames, draws and a second release do nothing, and the
    // destruction after them shuts nothing down twice.
    ASSERT_NE(overlay_frame(test::kRed, test::kGreen), nullptr);
    imgui_release_window(mOverlay);
    // A second release does nothing.
    imgui_release_window(mOverlay);
    image = present_frame(test::kRed, [&](Texture* target) {
        // A frame built after the release still draws nothing, because no window is attached.
        build_interface(test::kGreen);
        cmdb_draw_imgui(mCommands, mOverlay, target);
        EXPECT_EQ(target->mLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    });
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(mOverlay->mFrameBuffers.size(), 0u);
    imgui_destroy(mOverlay);
    mOverlay = nullptr;
}

TEST_F(OverlayTest, OneOverlayAtATime) {
    // Only one overlay may exist per process: a second create returns null, logs once and leaves
    // the first working.
    EXPECT_EQ(imgui_create(mDevice, mWindow, EFormat::BGRA8_SRGB), nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: An overlay already exists; the library has one context per process."), 1u);
    // The first one is unaffected.
    ASSERT_NE(overlay_frame(test::kRed, test::kGreen), nullptr);
    EXPECT_TRUE(wait_for_pixel(mWindow, 32, 32, test::kGreen));
}

// No device is needed; CaptureLogger records each logged line.
TEST(ImGuiCheckResult, FailuresAreLoggedAsVulkanErrors) {
    test::CaptureLogger log;
    vk_imgui_check_result(VK_SUCCESS);
    EXPECT_TRUE(log.lines.empty());
    // The message shows the raw VkResult number; VK_ERROR_OUT_OF_DEVICE_MEMORY is -2.
    vk_imgui_check_result(VK_ERROR_OUT_OF_DEVICE_MEMORY);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].tag, "Vulkan API");
    // Only the low byte of the level is compared with Error.
    EXPECT_EQ(log.lines[0].level & 0xFF, uint32_t(ELogLevel::Error));
    EXPECT_EQ(log.lines[0].message, "Error: VkResult = -2");
}

}  // namespace
}  // namespace vorn
