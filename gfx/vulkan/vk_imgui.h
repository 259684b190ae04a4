#pragma once
// The overlay: a Dear ImGui user interface drawn over a swap-chain image just
// before it is presented. The instance owns the library's descriptor pool,
// the load-and-store render pass and a frame buffer per swap-chain image it
// drew into; the library context is the process's, so one instance exists at
// a time.

#include "core/hash_map.h"
#include "gfx/vulkan/vk_render_pass.h"

namespace vorn {

struct Window;

struct OverlayFrameBuffer {
    VkFramebuffer mFrameBuffer;
    uint32_t mWidth;
    uint32_t mHeight;
};

struct ImGuiInstance {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    VkDescriptorPool mDescriptorPool = VK_NULL_HANDLE;
    RenderPass* mRenderPass = nullptr;
    // Swap-chain texture -> its frame buffer, made at the first draw into it.
    HashMap<Texture*, OverlayFrameBuffer> mFrameBuffers;
    // The window the library's GLFW and Vulkan backends are bound to; null
    // while released, when nothing that needs them does anything.
    Window* mWindow = nullptr;

    ImGuiInstance(Allocator* owner, GraphicsDevice* device) : mOwner(owner), mDevice(device), mFrameBuffers(owner) {}
};

// Null when an instance already exists or memory runs out; otherwise the
// instance, bound to the window when the library accepts it.
ImGuiInstance* vk_imgui_create(GraphicsDevice* device, Window* window, EFormat format);
void vk_imgui_destroy(ImGuiInstance* instance);
void vk_imgui_new_frame();
void vk_imgui_end_frame();
// Draws the last built user interface over the target, which stays in
// COLOR_ATTACHMENT_OPTIMAL. Records nothing without draw data or a bound window.
void vk_cmdb_draw_imgui(CommandBuffer* commandBuffer, ImGuiInstance* instance, Texture* target);
// Lets go of the window: frame buffers dropped, both backends shut down.
void vk_imgui_release_window(ImGuiInstance* instance);
void vk_imgui_set_window(ImGuiInstance* instance, Window* window);

// Drops the live instance's frame buffers over these textures, which are
// about to go (a swap chain's images); nothing when there is no instance.
void vk_imgui_forget_images(Texture* textures, uint32_t count);

}  // namespace vorn
