#pragma once
// The swap chain record: the driver's images, wrapped as textures, and the
// queue whose semaphores and frame index drive acquisition and presentation.

#include "core/vector.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

struct SwapChain {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    CommandQueue* mQueue;
    VkSwapchainKHR mSwapChain;
    VkFormat mFormat;
    Vector<VkImage> mImages;
    // One record per image, not counted among the device's live textures.
    Vector<Texture> mTextures;
};

}  // namespace vorn
