#pragma once
// The swap chain record: the driver's images, wrapped as textures, and the
// queue whose semaphores and frame index drive acquisition and presentation.

#include "core/vector.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

struct Window;

inline constexpr uint32_t kVkSwapChainImageCount = 3;

struct SwapChain {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    CommandQueue* mQueue;
    VkSwapchainKHR mSwapChain;
    VkFormat mFormat;
    VkPresentModeKHR mPresentMode;
    Vector<VkImage> mImages;
    // One record per image, not counted among the device's live textures.
    Vector<Texture> mTextures;
    // Signalled by the submit that presents image i and waited on by that
    // present: one per image, so an image is never presented on a semaphore
    // that an earlier present of another image may still be waiting on.
    Vector<VkSemaphore> mRenderFinished;
    // A present found the swap chain out of date or its surface lost: no
    // image is acquired from it again, and the caller replaces it.
    bool mOutOfDate = false;

    explicit SwapChain(Allocator* owner) : mOwner(owner), mImages(owner), mTextures(owner), mRenderFinished(owner) {}
};

// Null without windowing, for a surface of zero extent or one the queue cannot
// present to, and when the driver refuses the swap chain. Images are sized to
// the surface; IMMEDIATE presentation where the surface offers it, else FIFO.
SwapChain* vk_create_swap_chain(GraphicsDevice* device, Window* window, CommandQueue* queue, EFormat format);
// Also drops the overlay's frame buffers over its images.
void vk_destroy_swap_chain(SwapChain* swapChain);
// The texture of the next image, or null when the swap chain is out of date
// (as the driver says, or an earlier present found), its surface is lost or
// the acquisition failed.
Texture* vk_acquire_swap_chain_image(SwapChain* swapChain);
// Requests the image's transition for presentation; the command buffer's
// submission presents it.
void vk_cmdb_present(CommandBuffer* commandBuffer, Texture* image, SwapChain* swapChain);

}  // namespace vorn
