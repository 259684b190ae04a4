#pragma once
// Every call into Dear ImGui and its GLFW and Vulkan backends. The systems the
// project builds on ship different versions of the library; only this file
// knows which one it has. The library's assertions end the process, so each
// call here first meets the preconditions the library would assert.

#include "gfx/vulkan/vk_common.h"

struct GLFWwindow;

namespace vorn {

// What the Vulkan backend draws with.
struct ImGuiRendererInfo {
    VkInstance instance;
    VkPhysicalDevice physicalDevice;
    VkDevice device;
    uint32_t queueFamily;
    VkQueue queue;
    VkDescriptorPool descriptorPool;
    VkRenderPass renderPass;
};

// The process's one library context: version and data layout checked, keyboard
// navigation on, the dark style.
void vk_imgui_library_create_context();
// Saves "imgui.ini" in the working directory when the library has settings to keep.
void vk_imgui_library_destroy_context();

// The GLFW backend on the window. Its input callbacks go in front of the
// window's own and pass every event on to them.
bool vk_imgui_library_bind_platform(GLFWwindow* window);
// Shuts the GLFW backend down; the window's own callbacks are in place again.
void vk_imgui_library_unbind_platform();

// The Vulkan backend, fonts included: ready to draw when it returns true.
bool vk_imgui_library_bind_renderer(const ImGuiRendererInfo& info);
void vk_imgui_library_unbind_renderer();

// Starts a library frame (closing one left open); false, with nothing
// started, when the fonts could not be made.
bool vk_imgui_library_begin_frame();
// Builds the draw data of an open frame; does nothing otherwise.
void vk_imgui_library_end_frame();
// Records the last built draw data inside the command buffer's render pass;
// false, with nothing recorded, when there is none.
bool vk_imgui_library_record_draw_data(VkCommandBuffer commandBuffer);
bool vk_imgui_library_has_draw_data();

// The result check handed to the Vulkan backend: "Error: VkResult = %d" at
// ERROR under "Vulkan API" for anything but success.
void vk_imgui_check_result(VkResult result);

}  // namespace vorn
