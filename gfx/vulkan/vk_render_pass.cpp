/*
 * Creates and destroys the backend's single-attachment render pass record. vk_create_render_pass
 * allocates the record from the graphics allocator and remembers that allocator and the device for
 * destruction. It then asks Vulkan for a one-subpass pass over a colour attachment of the given
 * format and sample count.
 */
#include "gfx/vulkan/vk_render_pass.h"

#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"

namespace vorn {

RenderPass* vk_create_render_pass(GraphicsDevice* device, VkFormat format, VkSampleCountFlagBits samples) {
    Allocator* allocator = get_graphics_allocator();
    RenderPass* renderPass = vk_new_record<RenderPass>(allocator, "render pass");
    if (renderPass == nullptr) return nullptr;
    renderPass->mOwner = allocator;
    renderPass->mDevice = device;

    VkAttachmentDescription attachment = {};
    attachment.format = format;
    attachment.samples = samples;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // The attachment is colour only, so its stencil ops are don't-care.
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference colour = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;

    VkRenderPassCreateInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    if (!vk_check(vkCreateRenderPass(device->mDevice, &info, vk_allocation_callbacks(), &renderPass->mRenderPass),
                  "Vulkan API: Failed to create render pass."))
        renderPass->mRenderPass = VK_NULL_HANDLE;
    return renderPass;
}

void vk_destroy_render_pass(RenderPass* renderPass) {
    vkDestroyRenderPass(renderPass->mDevice->mDevice, renderPass->mRenderPass, vk_allocation_callbacks());
    // The record is freed through the allocator stored at creation.
    make_delete(renderPass->mOwner, renderPass);
}

}  // namespace vorn
