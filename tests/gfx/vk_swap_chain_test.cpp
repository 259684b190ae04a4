#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include <GLFW/glfw3.h>

#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_swap_chain.h"
#include "gfx/vulkan/vk_window.h"
#include "tests/gfx/window_test.h"

namespace vorn {
namespace {

using test::PresentTest;

TEST_F(PresentTest, EveryImageIsWrappedAtTheSurfaceSize) {
    EXPECT_EQ(mSwapChain->mDevice, mDevice);
    EXPECT_EQ(mSwapChain->mQueue, mQueue);
    EXPECT_EQ(mSwapChain->mFormat, VK_FORMAT_B8G8R8A8_SRGB);
    // What lavapipe offers on an X server.
    EXPECT_EQ(mSwapChain->mPresentMode, VK_PRESENT_MODE_IMMEDIATE_KHR);
    uint32_t count = mSwapChain->mImages.size();
    EXPECT_GE(count, 3u);
    ASSERT_EQ(mSwapChain->mTextures.size(), count);
    ASSERT_EQ(mSwapChain->mRenderFinished.size(), count);
    std::set<VkSemaphore> semaphores;
    for (uint32_t i = 0; i < count; ++i) {
        const Texture& texture = mSwapChain->mTextures[i];
        EXPECT_EQ(texture.mImage, mSwapChain->mImages[i]);
        EXPECT_NE(texture.mView, VkImageView(VK_NULL_HANDLE));
        EXPECT_EQ(texture.mMemory, VkDeviceMemory(VK_NULL_HANDLE));
        EXPECT_EQ(texture.mLayout, VK_IMAGE_LAYOUT_UNDEFINED);
        EXPECT_EQ(texture.mPendingBarrier, 0xFFFFFFFFu);
        EXPECT_EQ(texture.mWidth, kSize);
        EXPECT_EQ(texture.mHeight, kSize);
        EXPECT_EQ(texture.mDepthOrLayers, 1u);
        EXPECT_EQ(texture.mMipCount, 1u);
        EXPECT_EQ(texture.mFormat, VK_FORMAT_B8G8R8A8_SRGB);
        EXPECT_EQ(texture.mType, uint16_t(ETextureType::Texture2D));
        semaphores.insert(mSwapChain->mRenderFinished[i]);
    }
    semaphores.erase(VK_NULL_HANDLE);
    EXPECT_EQ(semaphores.size(), count);
    // The driver's images are not the device's textures: only the frame colour counts.
    EXPECT_EQ(mDevice->mLiveTextures.load(), 1u);
}

TEST_F(PresentTest, FramesCycleTheFrameIndexAndReachTheWindow) {
    const uint32_t colours[] = {test::kRed, test::kGreen, test::kBlue};
    std::set<Texture*> images;
    for (uint32_t frame = 0; frame < 9; ++frame) {
        uint32_t colour = colours[frame % 3];
        Texture* image = present_frame(colour);
        ASSERT_NE(image, nullptr) << "frame " << frame << "\n" << mLog->dump();
        images.insert(image);
        EXPECT_EQ(mQueue->mFrameIndex, (frame + 1) % 3);
        EXPECT_LT(mQueue->mAcquiredImageIndex, mSwapChain->mTextures.size());
        EXPECT_EQ(image, &mSwapChain->mTextures[mQueue->mAcquiredImageIndex]);
        EXPECT_EQ(image->mLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        EXPECT_FALSE(mCommands->mPresentRequested);
        for (int xy : {0, 31, 63}) EXPECT_TRUE(wait_for_pixel(mWindow, xy, xy, colour)) << "frame " << frame << " at " << xy;
    }
    EXPECT_GE(images.size(), 2u);
    EXPECT_EQ(mLog->count_containing("out of date"), 0u) << mLog->dump();
}

TEST_F(PresentTest, ASwapChainReplacedOnTheSameWindowPresents) {
    ASSERT_NE(present_frame(test::kRed), nullptr);
    destroy_swap_chain(mSwapChain);
    mSwapChain = create_swap_chain(mDevice, mWindow, mQueue, EFormat::BGRA8_SRGB);
    ASSERT_NE(mSwapChain, nullptr);
    for (uint32_t frame = 0; frame < 4; ++frame) ASSERT_NE(present_frame(test::kBlue), nullptr);
    EXPECT_TRUE(wait_for_pixel(mWindow, 10, 10, test::kBlue));
}

// The window no longer matches its swap chain: soon the acquisition fails without a word (presenting may warn before that), and the
// replacement takes the surface's new size, whatever size the window was
// asked for.
TEST_F(PresentTest, AResizedWindowNeedsANewSwapChainOfItsNewSize) {
    ASSERT_NE(present_frame(test::kRed), nullptr);
    glfwSetWindowSize(mWindow->mWindow, 96, 80);
    test::x11::sync();
    mLog->clear();
    // The driver learns of the new size from the server in its own time.
    Texture* image = nullptr;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while ((image = present_frame(test::kGreen)) != nullptr && std::chrono::steady_clock::now() < end) {
    }
    EXPECT_EQ(image, nullptr);
    for (const test::LogLine& line : mLog->lines) {
        if (line.tag == "VulkanDebugLayer") continue;
        EXPECT_EQ(line.message, "Swap chain is out of date or suboptimal, it needs to be recreated.") << mLog->dump();
    }

    destroy_swap_chain(mSwapChain);
    mSwapChain = create_swap_chain(mDevice, mWindow, mQueue, EFormat::BGRA8_SRGB);
    ASSERT_NE(mSwapChain, nullptr);
    EXPECT_EQ(mWindow->mWidth, kSize);
    for (const Texture& texture : mSwapChain->mTextures) {
        EXPECT_EQ(texture.mWidth, 96u);
        EXPECT_EQ(texture.mHeight, 80u);
    }
    // The 64 x 64 colour lands in the corner of the larger image.
    ASSERT_NE(present_frame(test::kGreen), nullptr);
    EXPECT_TRUE(wait_for_pixel(mWindow, 10, 10, test::kGreen));
}

TEST_F(PresentTest, SwapChainsTheSurfaceCannotHaveAreRefused) {
    // The surface offers 8-bit BGRA and RGBA formats only.
    EXPECT_EQ(create_swap_chain(mDevice, mWindow, mQueue, EFormat::R32_Float), nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: The window surface does not offer swap chain format 34."), 1u) << mLog->dump();
    EXPECT_EQ(create_swap_chain(mDevice, nullptr, mQueue, EFormat::BGRA8_SRGB), nullptr);
    // Nothing half-made is left behind (the device's leak report and the
    // tracking allocator say so at tear-down); the fixture's swap chain still works.
    ASSERT_NE(present_frame(test::kBlue), nullptr);
    EXPECT_TRUE(wait_for_pixel(mWindow, 5, 5, test::kBlue));
}

// The presentation engine's answer, staged: the image is really presented
// and the result replaced.
VkResult gStagedPresentResult = VK_SUCCESS;
VKAPI_ATTR VkResult VKAPI_CALL staged_present(VkQueue queue, const VkPresentInfoKHR* info) {
    VkResult result = vkQueuePresentKHR(queue, info);
    return result == VK_SUCCESS ? gStagedPresentResult : result;
}

TEST_F(PresentTest, PresentResultsAreReportedAndTheFrameStillAdvances) {
    const char* kWarning = "Swap chain is out of date or suboptimal, it needs to be recreated.";
    struct Case {
        VkResult result;
        const char* line;
        // A suboptimal swap chain still works; one found out of date or
        // without its surface is never acquired from again.
        bool acquiresAgain;
    } cases[] = {
        {VK_SUBOPTIMAL_KHR, kWarning, true},
        {VK_ERROR_OUT_OF_DATE_KHR, kWarning, false},
        {VK_ERROR_SURFACE_LOST_KHR, "Vulkan API: Failed to present the swap chain image.", false},
    };
    PFN_vkQueuePresentKHR present = mDevice->mQueuePresent;
    for (const Case& c : cases) {
        mLog->clear();
        uint32_t frameIndex = mQueue->mFrameIndex;
        gStagedPresentResult = c.result;
        mDevice->mQueuePresent = staged_present;
        Texture* image = present_frame(test::kRed);
        mDevice->mQueuePresent = present;
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(mLog->count(c.line), 1u) << c.result;
        EXPECT_EQ(mQueue->mFrameIndex, (frameIndex + 1) % 3) << c.result;
        EXPECT_FALSE(mCommands->mPresentRequested);
        EXPECT_EQ(mCommands->mPresentSwapChain, nullptr);
        EXPECT_EQ(present_frame(test::kGreen) != nullptr, c.acquiresAgain) << c.result;

        destroy_swap_chain(mSwapChain);
        mSwapChain = create_swap_chain(mDevice, mWindow, mQueue, EFormat::BGRA8_SRGB);
        ASSERT_NE(mSwapChain, nullptr);
    }
}

}  // namespace
}  // namespace vorn
