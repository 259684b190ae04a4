#pragma once
// The one render pass the backend makes: a single colour attachment that is
// loaded, drawn over and stored, staying in COLOR_ATTACHMENT_OPTIMAL. The
// overlay library draws with it on top of what a swap-chain image holds; the
// engine's own draws use dynamic rendering.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

struct RenderPass {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    VkRenderPass mRenderPass;
};

// Never null but for want of memory; a pass the driver refuses is logged and
// left null.
RenderPass* vk_create_render_pass(GraphicsDevice* device, VkFormat format, VkSampleCountFlagBits samples);
void vk_destroy_render_pass(RenderPass* renderPass);

}  // namespace vorn
