/*
 * Builds a Vulkan swap chain for a window's surface and hands out its images as texture records.
 * vk_create_swap_chain queries the surface's capabilities and checks that the graphics family can
 * present to it. It also checks that the surface offers the requested format in the sRGB nonlinear
 * colour space. It then creates the swap chain and wraps each driver image in a Texture with its
 * own view and a render-finished semaphore. vk_acquire_swap_chain_image signals the queue's
 * image-available semaphore for its current frame and stores the image index on the queue.
 * vk_cmdb_present transitions that texture and flags the command buffer, so its submission
 * presents it.
 */
#include "gfx/vulkan/vk_swap_chain.h"

#include <algorithm>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_formats.h"
#include "gfx/vulkan/vk_imgui.h"
#include "gfx/vulkan/vk_window.h"

namespace vorn {

namespace {

// The surface's size; a surface that leaves it to the swap chain takes the
// window's, within the surface's limits.
VkExtent2D surface_extent(const VkSurfaceCapabilitiesKHR& capabilities, const Window* window) {
    // Otherwise the window's size is clamped per axis: e.g. a 5000 × 800 window on a surface whose
    // maxImageExtent is 4096 × 4096 and minImageExtent 1 × 1 gets 4096 × 800.
    if (capabilities.currentExtent.width != 0xFFFFFFFF) return capabilities.currentExtent;
    return {std::clamp(window->mWidth, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
            std::clamp(window->mHeight, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

// Three images, within what the surface allows (a maximum of 0 has no limit).
uint32_t image_count(const VkSurfaceCapabilitiesKHR& capabilities) {
    // E.g. minImageCount 2 with maxImageCount 0 gives max(3, 2) = 3 and no cap; minImageCount 4
    // with maxImageCount 8 gives 4; maxImageCount 2 caps 3 down to 2. The result is only the
    // minimum passed to the driver, which may make more, so wrap_images asks how many exist.
    uint32_t count = std::max(kVkSwapChainImageCount, capabilities.minImageCount);
    return capabilities.maxImageCount != 0 ? std::min(count, capabilities.maxImageCount) : count;
}

// True only when the surface lists the format paired with the sRGB nonlinear colour space, the
// pair vk_create_swap_chain requests. The list is taken from the thread's linear allocator under a
// scope for this call.
bool offers_format(VkPhysicalDevice physical, VkSurfaceKHR surface, VkFormat format) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear, LinearAllocatorScope::Plain);
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, nullptr);
    PodArray<VkSurfaceFormatKHR> formats(linear);
    formats.resize(count);
    // Only negative VkResult codes count as failure here, and a failed resize counts as the format
    // not being offered, so creation is refused rather than guessed at.
    if (formats.size() != count || vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, formats.data()) < 0) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (formats[i].format == format && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return true;
    return false;
}

// IMMEDIATE when the surface offers it; FIFO, which every surface offers, otherwise.
VkPresentModeKHR present_mode(VkPhysicalDevice physical, VkSurfaceKHR surface) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear, LinearAllocatorScope::Plain);
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, nullptr);
    PodArray<VkPresentModeKHR> modes(linear);
    modes.resize(count);
    // A failed resize or query falls back the same way as a list without IMMEDIATE.
    if (modes.size() != count || vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, modes.data()) < 0)
        return VK_PRESENT_MODE_FIFO_KHR;
    for (uint32_t i = 0; i < count; ++i)
        if (modes[i] == VK_PRESENT_MODE_IMMEDIATE_KHR) return VK_PRESENT_MODE_IMMEDIATE_KHR;
    return VK_PRESENT_MODE_FIFO_KHR;
}

// A texture record over a driver image: no memory of its own, its own view.
void wrap_image(SwapChain* swapChain, uint32_t index, VkExtent2D extent) {
    // The record copies the swap chain's owner, device and format so that texture code can treat
    // it as any other texture; no memory is allocated because the image belongs to the swap chain,
    // and vk_destroy_swap_chain destroys only its view.
    Texture& texture = swapChain->mTextures[index];
    texture.mOwner = swapChain->mOwner;
    texture.mDevice = swapChain->mDevice;
    texture.mImage = swapChain->mImages[index];
    // It starts in UNDEFINED like a new image, so the first transition a command buffer records
    // for it does not preserve earlier contents.
    texture.mLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    texture.mPendingBarrier = kVkNoPendingBarrier;
    texture.mWidth = extent.width;
    texture.mHeight = extent.height;
    texture.mDepthOrLayers = 1;
    texture.mMipCount = 1;
    texture.mFormat = swapChain->mFormat;
    texture.mType = uint16_t(ETextureType::Texture2D);
    texture.mRenderTarget = 1;
    texture.mSamples = ESampleCount::Count1;

    VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = texture.mImage;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = swapChain->mFormat;
    // Colour aspect, mip 0 and layer 0 only, matching the one layer requested at creation and the
    // single mip of a swap chain image.
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // A failure is reported by vk_check and leaves the view null.
    if (!vk_check(vkCreateImageView(swapChain->mDevice->mDevice, &view, vk_allocation_callbacks(), &texture.mView),
                  "Vulkan API: Failed to create image view for the swap chain image."))
        texture.mView = VK_NULL_HANDLE;
}

// Gets the images and wraps each; false when the driver does not give them.
bool wrap_images(SwapChain* swapChain, VkExtent2D extent) {
    VkDevice vkDevice = swapChain->mDevice->mDevice;
    uint32_t count = 0;
    if (!vk_check(vkGetSwapchainImagesKHR(vkDevice, swapChain->mSwapChain, &count, nullptr),
                  "Vulkan API: Failed to query the swap chain images."))
        return false;
    // The count comes from the driver and may exceed the minImageCount asked for.
    swapChain->mImages.resize(count);
    // The size comparison catches a resize that could not allocate.
    if (swapChain->mImages.size() != count ||
        !vk_check(vkGetSwapchainImagesKHR(vkDevice, swapChain->mSwapChain, &count, swapChain->mImages.data()),
                  "Vulkan API: Failed to query the swap chain images."))
        return false;
    // Textures and semaphores get the same count, so image i, texture i and semaphore i belong
    // together.
    swapChain->mTextures.resize(count);
    swapChain->mRenderFinished.resize(count);
    if (swapChain->mTextures.size() != count || swapChain->mRenderFinished.size() != count) return false;
    VkSemaphoreCreateInfo semaphore = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (uint32_t i = 0; i < count; ++i) {
        wrap_image(swapChain, i, extent);
        if (!vk_check(vkCreateSemaphore(vkDevice, &semaphore, vk_allocation_callbacks(), &swapChain->mRenderFinished[i]),
                      "Vulkan API: Failed to create a render semaphore."))
            return false;
    }
    return true;
}

}  // namespace

SwapChain* vk_create_swap_chain(GraphicsDevice* device, Window* window, CommandQueue* queue, EFormat format) {
    if (!device->mWindowingAvailable || window == nullptr) return nullptr;
    VkPhysicalDevice physical = device->mPhysicalDevice;
    VkSurfaceCapabilitiesKHR capabilities;
    if (!vk_check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, window->mSurface, &capabilities),
                  "Vulkan API: Failed to query the surface capabilities."))
        return nullptr;
    // A minimised window has nothing to present to.
    VkExtent2D extent = surface_extent(capabilities, window);
    if (extent.width == 0 || extent.height == 0) return nullptr;

    VkBool32 supported = VK_FALSE;
    // The returned VkResult is not checked, so a failed query leaves supported at VK_FALSE and
    // refuses the swap chain just as an unsupported family does.
    vkGetPhysicalDeviceSurfaceSupportKHR(physical, device->mGraphicsFamily, window->mSurface, &supported);
    if (!VORN_ASSERT_MSG(supported == VK_TRUE, "Vulkan API: The graphics queue cannot present to the window surface."))
        return nullptr;
    VkFormat vkFormat = vk_format_from_engine_format(format);
    if (!offers_format(physical, window->mSurface, vkFormat)) {
        VORN_ASSERT_FAIL("Vulkan API: The window surface does not offer swap chain format %u.", uint32_t(format));
        return nullptr;
    }

    Allocator* allocator = get_graphics_allocator();
    // The record is made before the driver object so the handles have somewhere to live. Up to
    // vkCreateSwapchainKHR, deleting the record is the whole cleanup. After it,
    // vk_destroy_swap_chain unwinds.
    SwapChain* swapChain = vk_new_record<SwapChain>(allocator, "swap chain", allocator);
    if (swapChain == nullptr) return nullptr;
    swapChain->mDevice = device;
    swapChain->mQueue = queue;
    swapChain->mFormat = vkFormat;

    VkSwapchainCreateInfoKHR info = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = window->mSurface;
    info.minImageCount = image_count(capabilities);
    info.imageFormat = vkFormat;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // Transfer use in both directions lets copies read from and write into the images besides
    // rendering to them.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    swapChain->mPresentMode = present_mode(physical, window->mSurface);
    info.presentMode = swapChain->mPresentMode;
    // VK_FALSE makes the images own every pixel, including those hidden by other windows, so their
    // full contents stay defined.
    info.clipped = VK_FALSE;
    if (!vk_check(vkCreateSwapchainKHR(device->mDevice, &info, vk_allocation_callbacks(), &swapChain->mSwapChain),
                  "Vulkan API: Failed to create swap chain")) {
        make_delete(allocator, swapChain);
        return nullptr;
    }
    if (!wrap_images(swapChain, extent)) {
        // The full teardown also waits for the queue to go idle before destroying anything.
        vk_destroy_swap_chain(swapChain);
        return nullptr;
    }
    return swapChain;
}

void vk_destroy_swap_chain(SwapChain* swapChain) {
    VkDevice vkDevice = swapChain->mDevice->mDevice;
    // The last present may still be waiting on its render-finished semaphore.
    if (swapChain->mQueue != nullptr)
        vk_note_device_loss(swapChain->mDevice, vkQueueWaitIdle(swapChain->mQueue->mQueue), "vkQueueWaitIdle");
    // The overlay's frame buffers are dropped before the views they were made over are destroyed.
    vk_imgui_forget_images(swapChain->mTextures.data(), swapChain->mTextures.size());
    for (Texture& texture : swapChain->mTextures) vkDestroyImageView(vkDevice, texture.mView, vk_allocation_callbacks());
    // The images belong to the swap chain and go with it; only the views and semaphores were made
    // here.
    vkDestroySwapchainKHR(vkDevice, swapChain->mSwapChain, vk_allocation_callbacks());
    for (VkSemaphore semaphore : swapChain->mRenderFinished) vkDestroySemaphore(vkDevice, semaphore, vk_allocation_callbacks());
    make_delete(swapChain->mOwner, swapChain);
}

Texture* vk_acquire_swap_chain_image(SwapChain* swapChain) {
    // A lost device presents nothing more.
    if (swapChain->mOutOfDate || vk_is_device_lost(swapChain->mDevice)) return nullptr;
    CommandQueue* queue = swapChain->mQueue;
    uint32_t index = 0;
    // No timeout and no fence: the queue's image-available semaphore for its current frame is
    // signalled once the image is ready, so any GPU work using the image must wait on it.
    VkResult result = vkAcquireNextImageKHR(swapChain->mDevice->mDevice, swapChain->mSwapChain, UINT64_MAX,
                                            queue->mImageAvailable[queue->mFrameIndex], VK_NULL_HANDLE, &index);
    switch (result) {
        case VK_SUCCESS:
        // SUBOPTIMAL still hands over a usable image, so it is taken as success.
        case VK_SUBOPTIMAL_KHR:
            // Every image is wrapped, so the driver's index always has a texture.
            if (!VORN_ASSERT_TEXT(index < swapChain->mTextures.size(), "i < mSize")) return nullptr;
            // The index is kept on the queue for the present that the command buffer's submission
            // performs.
            queue->mAcquiredImageIndex = index;
            return &swapChain->mTextures[index];
        case VK_ERROR_DEVICE_LOST:
            vk_note_device_loss(swapChain->mDevice, result, "vkAcquireNextImageKHR");
            VORN_LOG_ERROR("Vulkan API", "Vulkan Device lost.");
            VORN_ASSERT_FAIL("Vulkan API: Device lost while acquiring swap chain image.");
            return nullptr;
        // The caller replaces the swap chain; nothing to report.
        case VK_ERROR_OUT_OF_DATE_KHR:
        case VK_ERROR_SURFACE_LOST_KHR: return nullptr;
        // Any other code fails an assertion and yields no image.
        default:
            VORN_ASSERT_FAIL("Vulkan API: Failed to acquire swap chain RT, unsupported error %d.", int(result));
            return nullptr;
    }
}

void vk_cmdb_present(CommandBuffer* commandBuffer, Texture* image, SwapChain* swapChain) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    // PRESENT_SRC_KHR is the layout a swap chain image must be in when it is presented.
    vk_cmdb_transition_texture(commandBuffer, image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    commandBuffer->mPresentRequested = true;
    commandBuffer->mPresentSwapChain = swapChain;
}

}  // namespace vorn
