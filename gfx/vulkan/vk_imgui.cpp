/*
 * Draws the Dear ImGui overlay into a texture from inside an engine command buffer. One instance
 * exists per process, tracked in gInstance; creation makes the library context, a descriptor pool,
 * a one-sample render pass for the given format, and binds the window's GLFW and Vulkan backends.
 * Each draw takes the command buffer's viewport, makes or reuses a frame buffer for the target
 * texture, clips the viewport to it, then records a render pass holding the library's draw data
 * and marks the engine's viewport for re-recording. Frame buffers are keyed by texture pointer, so
 * vk_imgui_forget_images must drop them before those textures are destroyed.
 */
#include "gfx/vulkan/vk_imgui.h"

#include <algorithm>

#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_formats.h"
#include "gfx/vulkan/vk_imgui_library.h"
#include "gfx/vulkan/vk_render_commands.h"
#include "gfx/vulkan/vk_texture.h"
#include "gfx/vulkan/vk_window.h"

namespace vorn {

namespace {

// The library's context is the process's, and so is its instance.
ImGuiInstance* gInstance = nullptr;

// Each descriptor type gets 1000 descriptors, and the pool holds at most 1000 sets.
constexpr uint32_t kPoolSize = 1000;

void create_descriptor_pool(ImGuiInstance* instance) {
    // One pool size for each descriptor type from SAMPLER to INPUT_ATTACHMENT.
    VkDescriptorPoolSize sizes[11];
    for (uint32_t type = 0; type < 11; ++type) sizes[type] = {VkDescriptorType(type), kPoolSize};
    VkDescriptorPoolCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Lets the backend free its sets one at a time.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = kPoolSize;
    info.poolSizeCount = 11;
    info.pPoolSizes = sizes;
    // A failed pool stays null, which vk_imgui_library_bind_renderer refuses, so no window gets
    // bound.
    if (!vk_check(vkCreateDescriptorPool(instance->mDevice->mDevice, &info, vk_allocation_callbacks(), &instance->mDescriptorPool),
                  "Vulkan API: Failed to create descriptor pool."))
        instance->mDescriptorPool = VK_NULL_HANDLE;
}

// Both backends on the window, or neither.
bool bind_window(ImGuiInstance* instance, Window* window) {
    // A null window or a platform backend the library refuses returns false before anything on the
    // instance changes.
    if (window == nullptr || !vk_imgui_library_bind_platform(window->mWindow)) return false;
    GraphicsDevice* device = instance->mDevice;
    ImGuiRendererInfo info = {};
    info.instance = device->mInstance;
    info.physicalDevice = device->mPhysicalDevice;
    info.device = device->mDevice;
    info.queueFamily = device->mGraphicsFamily;
    // The backend submits on queue 0 of the device's graphics family.
    vkGetDeviceQueue(device->mDevice, device->mGraphicsFamily, 0, &info.queue);
    info.descriptorPool = instance->mDescriptorPool;
    // A render pass that failed gives a null handle, which the renderer binding refuses.
    info.renderPass = instance->mRenderPass != nullptr ? instance->mRenderPass->mRenderPass : VK_NULL_HANDLE;
    if (!vk_imgui_library_bind_renderer(info)) {
        vk_imgui_library_unbind_platform();
        return false;
    }
    instance->mWindow = window;
    return true;
}

void destroy_frame_buffers(ImGuiInstance* instance) {
    VkDevice vkDevice = instance->mDevice->mDevice;
    // Every frame buffer is destroyed before the map is emptied, so none is left without an owner.
    for (auto& entry : instance->mFrameBuffers) vkDestroyFramebuffer(vkDevice, entry.value.mFrameBuffer, vk_allocation_callbacks());
    instance->mFrameBuffers.clear();
}

// Shuts down only what is bound, so a release followed by a destroy, or a
// second release, never shuts a backend down twice.
void unbind_window(ImGuiInstance* instance) {
    destroy_frame_buffers(instance);
    vk_imgui_library_unbind_renderer();
    vk_imgui_library_unbind_platform();
    instance->mWindow = nullptr;
}

// The target's frame buffer, made on first use at the viewport's size within
// the image; null when the driver refuses it.
const OverlayFrameBuffer* frame_buffer(ImGuiInstance* instance, Texture* target, const CommandBufferViewport& viewport) {
    // A cached frame buffer keeps its first size even if the viewport grows later; render_area
    // clips to that size.
    if (const OverlayFrameBuffer* cached = instance->mFrameBuffers.find_value(target)) return cached;
    VkFramebufferCreateInfo info = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = instance->mRenderPass->mRenderPass;
    info.attachmentCount = 1;
    info.pAttachments = &target->mView;
    // Each side is the smaller of the viewport's and the image's: a 1920×1080 viewport on a
    // 1280×720 image gives 1280×720.
    info.width = std::min(viewport.width, target->mWidth);
    info.height = std::min(viewport.height, target->mHeight);
    info.layers = 1;
    VkFramebuffer frameBuffer = VK_NULL_HANDLE;
    if (!vk_check(vkCreateFramebuffer(instance->mDevice->mDevice, &info, vk_allocation_callbacks(), &frameBuffer),
                  "Vulkan API: Failed to create frame buffer"))
        return nullptr;
    // The map entry is only taken once the frame buffer exists, so a driver failure leaves no
    // empty entry.
    uint32_t slot = instance->mFrameBuffers.find_or_insert_slot(target);
    if (slot == instance->mFrameBuffers.kNotFound) {
        // Not kept, so not used: a frame buffer nobody owns would never be destroyed.
        vkDestroyFramebuffer(instance->mDevice->mDevice, frameBuffer, vk_allocation_callbacks());
        return nullptr;
    }
    OverlayFrameBuffer& kept = instance->mFrameBuffers.value_at(slot);
    kept = {frameBuffer, info.width, info.height};
    return &kept;
}

// The viewport within the frame buffer, which keeps the size it was made
// with; false when nothing of it is left.
bool render_area(const CommandBufferViewport& viewport, const OverlayFrameBuffer& frameBuffer, VkRect2D* outArea) {
    // Each edge is clamped into the frame buffer in 64 bits, so x plus width cannot overflow. A
    // viewport at x = -100 with width 500 on a 300-wide frame buffer gives x0 = 0, x1 = 300, width
    // 300.
    int64_t x0 = std::clamp<int64_t>(viewport.x, 0, frameBuffer.mWidth);
    int64_t y0 = std::clamp<int64_t>(viewport.y, 0, frameBuffer.mHeight);
    int64_t x1 = std::clamp<int64_t>(int64_t(viewport.x) + viewport.width, 0, frameBuffer.mWidth);
    int64_t y1 = std::clamp<int64_t>(int64_t(viewport.y) + viewport.height, 0, frameBuffer.mHeight);
    // A viewport lying wholly outside, or of zero size after clamping, draws nothing.
    if (x1 <= x0 || y1 <= y0) return false;
    *outArea = {{int32_t(x0), int32_t(y0)}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
    return true;
}

}  // namespace

// The instance is returned and registered whether or not the window binds; if it does not, mWindow
// stays null and draws record nothing until vk_imgui_set_window succeeds.
ImGuiInstance* vk_imgui_create(GraphicsDevice* device, Window* window, EFormat format) {
    if (gInstance != nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: An overlay already exists; the library has one context per process.");
        return nullptr;
    }
    Allocator* allocator = get_graphics_allocator();
    ImGuiInstance* instance = vk_new_record<ImGuiInstance>(allocator, "overlay", allocator, device);
    if (instance == nullptr) return nullptr;
    vk_imgui_library_create_context();
    create_descriptor_pool(instance);
    instance->mRenderPass = vk_create_render_pass(device, vk_format_from_engine_format(format), VK_SAMPLE_COUNT_1_BIT);
    bind_window(instance, window);
    gInstance = instance;
    return instance;
}

// The backends are shut down and frame buffers destroyed before the context, pool and render pass
// they use. gInstance is cleared only if it is this instance.
void vk_imgui_destroy(ImGuiInstance* instance) {
    unbind_window(instance);
    vk_imgui_library_destroy_context();
    VkDevice vkDevice = instance->mDevice->mDevice;
    vkDestroyDescriptorPool(vkDevice, instance->mDescriptorPool, vk_allocation_callbacks());
    if (instance->mRenderPass != nullptr) vk_destroy_render_pass(instance->mRenderPass);
    if (gInstance == instance) gInstance = nullptr;
    make_delete(instance->mOwner, instance);
}

// Frames start only while a window is bound.
void vk_imgui_new_frame() {
    if (gInstance != nullptr && gInstance->mWindow != nullptr) vk_imgui_library_begin_frame();
}

void vk_imgui_end_frame() { vk_imgui_library_end_frame(); }

void vk_cmdb_draw_imgui(CommandBuffer* commandBuffer, ImGuiInstance* instance, Texture* target) {
    if (!vk_cmdb_recording(commandBuffer)) return;
    if (instance->mWindow == nullptr || !vk_imgui_library_has_draw_data()) return;
    // A viewport never set covers the image.
    CommandBufferViewport viewport = commandBuffer->mViewport;
    if (viewport.width == 0 || viewport.height == 0) viewport = {0, 0, target->mWidth, target->mHeight};

    // This runs before the frame buffer and area checks, so the target is set even when nothing is
    // then drawn.
    vk_cmdb_set_render_targets_1(commandBuffer, target);
    const OverlayFrameBuffer* frameBuffer = frame_buffer(instance, target, viewport);
    VkRect2D area;
    if (frameBuffer == nullptr || !render_area(viewport, *frameBuffer, &area)) return;

    // Barriers still queued are recorded before the render pass begins, outside it.
    vk_cmdb_flush_barriers(commandBuffer);
    VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = instance->mRenderPass->mRenderPass;
    begin.framebuffer = frameBuffer->mFrameBuffer;
    begin.renderArea = area;
    VkCommandBuffer cb = commandBuffer->mCommandBuffer;
    vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vk_imgui_library_record_draw_data(cb);
    vkCmdEndRenderPass(cb);
    // The library bound its own pipeline and set its own viewport and
    // scissor: the next draw records the engine's again.
    commandBuffer->mViewportEpoch = commandBuffer->mEpoch - 1;
    // Added after the render pass ends.
    vk_cmdb_add_attachment_barrier(commandBuffer);
}

void vk_imgui_release_window(ImGuiInstance* instance) { unbind_window(instance); }

void vk_imgui_set_window(ImGuiInstance* instance, Window* window) {
    // The old window is unbound first, because the library refuses to bind a backend that is
    // already bound.
    if (instance->mWindow != nullptr) unbind_window(instance);
    if (!bind_window(instance, window)) VORN_ASSERT_FAIL("Vulkan API: imgui_set_window failed.");
}

void vk_imgui_forget_images(Texture* textures, uint32_t count) {
    if (gInstance == nullptr) return;
    VkDevice vkDevice = gInstance->mDevice->mDevice;
    for (uint32_t i = 0; i < count; ++i) {
        // The key is each texture's address in the array, as the draw stored it.
        OverlayFrameBuffer* frameBuffer = gInstance->mFrameBuffers.find_value(&textures[i]);
        if (frameBuffer == nullptr) continue;
        vkDestroyFramebuffer(vkDevice, frameBuffer->mFrameBuffer, vk_allocation_callbacks());
        gInstance->mFrameBuffers.erase(&textures[i]);
    }
}

}  // namespace vorn
