/*
 * Wraps Dear ImGui and its GLFW and Vulkan backends behind calls that check their own
 * preconditions first. Three process-wide flags record whether each backend is bound and whether a
 * library frame is open; binding is refused while bound and unbinding does nothing while unbound,
 * so repeated shutdowns are harmless. A frame runs begin, end, then record: begin closes any frame
 * left open, end builds the draw data, and record draws it into a command buffer inside a render
 * pass. With library versions before 1.90, binding the renderer also uploads the font texture on a
 * one-time command buffer.
 */
#include "gfx/vulkan/vk_imgui_library.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_vulkan.h>

#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_window_input.h"

namespace vorn {

namespace {

// Set only after the library's init succeeded, and cleared only after its shutdown, so each
// backend is started and stopped at most once per binding.
bool gPlatformBound = false;
bool gRendererBound = false;
// Between NewFrame and Render.
bool gFrameOpen = false;

#if IMGUI_VERSION_NUM < 19000
// Before 1.90 the caller uploads the fonts after every Vulkan backend
// initialisation. Records the upload on a one-time command buffer and waits for it.
bool upload_fonts(const ImGuiRendererInfo& info) {
    // A transient pool on the graphics family, used for this one upload and destroyed before
    // returning.
    VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = info.queueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (!vk_check(vkCreateCommandPool(info.device, &poolInfo, vk_allocation_callbacks(), &pool),
                  "Vulkan API: Failed to create the overlay's upload command pool."))
        return false;
    VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    bool uploaded = vk_check(vkAllocateCommandBuffers(info.device, &allocateInfo, &commandBuffer),
                             "Vulkan API: Failed to create the overlay's upload command buffer.");
    if (uploaded) {
        VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        // The chain stops at the first failure, so a failed begin skips both the upload and the
        // end.
        uploaded = vk_check(vkBeginCommandBuffer(commandBuffer, &begin), "Vulkan API: Failed to begin the font upload.") &&
                   ImGui_ImplVulkan_CreateFontsTexture(commandBuffer) &&
                   vk_check(vkEndCommandBuffer(commandBuffer), "Vulkan API: Failed to end the font upload.");
        VkSubmitInfo submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commandBuffer;
        // Submitted only after recording succeeded; waiting for the queue to go idle lets the
        // staging objects be destroyed right after.
        uploaded = uploaded && vk_check(vkQueueSubmit(info.queue, 1, &submit, VK_NULL_HANDLE), "Vulkan API: Failed to submit the font upload.") &&
                   vk_check(vkQueueWaitIdle(info.queue), "Vulkan API: Failed to wait for the font upload.");
        // The staging buffer goes whether or not the upload ran.
        ImGui_ImplVulkan_DestroyFontUploadObjects();
        // The command buffer and pool are released on every path once the pool exists.
        vkFreeCommandBuffers(info.device, pool, 1, &commandBuffer);
    }
    vkDestroyCommandPool(info.device, pool, vk_allocation_callbacks());
    return uploaded;
}
#endif

}  // namespace

void vk_imgui_library_create_context() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsDark();
}

// Both backends shut down before the context they belong to; the frame flag is reset so a later
// context starts with no frame open.
void vk_imgui_library_destroy_context() {
    vk_imgui_library_unbind_renderer();
    vk_imgui_library_unbind_platform();
    ImGui::DestroyContext();
    gFrameOpen = false;
}

bool vk_imgui_library_bind_platform(GLFWwindow* window) {
    if (window == nullptr || gPlatformBound) return false;
    // The second argument installs the backend's input callbacks.
    gPlatformBound = ImGui_ImplGlfw_InitForVulkan(window, true);
    return gPlatformBound;
}

void vk_imgui_library_unbind_platform() {
    if (!gPlatformBound) return;
    ImGui_ImplGlfw_Shutdown();
    gPlatformBound = false;
}

bool vk_imgui_library_bind_renderer(const ImGuiRendererInfo& info) {
    if (gRendererBound) return false;
    // Any null handle is refused here, before the library's init can assert on it.
    if (info.instance == VK_NULL_HANDLE || info.physicalDevice == VK_NULL_HANDLE || info.device == VK_NULL_HANDLE ||
        info.queue == VK_NULL_HANDLE || info.descriptorPool == VK_NULL_HANDLE || info.renderPass == VK_NULL_HANDLE)
        return false;
    ImGui_ImplVulkan_InitInfo init = {};
    init.Instance = info.instance;
    init.PhysicalDevice = info.physicalDevice;
    init.Device = info.device;
    init.QueueFamily = info.queueFamily;
    init.Queue = info.queue;
    init.PipelineCache = VK_NULL_HANDLE;
    init.DescriptorPool = info.descriptorPool;
    init.Subpass = 0;
    // The backend is told of three swap-chain images, both as the minimum and the count.
    init.MinImageCount = 3;
    init.ImageCount = 3;
    init.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    init.Allocator = vk_allocation_callbacks();
    init.CheckVkResultFn = vk_imgui_check_result;
    if (!ImGui_ImplVulkan_Init(&init, info.renderPass)) return false;
    // Set before the font upload so that the failure path below finds the backend bound and shuts
    // it down.
    gRendererBound = true;
#if IMGUI_VERSION_NUM < 19000
    if (!upload_fonts(info)) {
        vk_imgui_library_unbind_renderer();
        return false;
    }
#endif
    return true;
}

void vk_imgui_library_unbind_renderer() {
    if (!gRendererBound) return;
    ImGui_ImplVulkan_Shutdown();
    gRendererBound = false;
}

bool vk_imgui_library_begin_frame() {
    if (!gPlatformBound || !gRendererBound) return false;
    // A frame left open is ended without Render, so it builds no draw data.
    if (gFrameOpen) {
        ImGui::EndFrame();
        gFrameOpen = false;
    }
    // Both backends start their frame before the fonts are checked.
    ImGui_ImplVulkan_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // Before 1.90 binding the renderer uploaded the fonts; from 1.90 the
    // Vulkan backend's first new frame does. Without them the library refuses the frame.
    if (!io.Fonts->IsBuilt()) return false;
    // Two frames within one tick of GLFW's timer give no time step, which the library refuses.
    if (io.DeltaTime <= 0.0f) io.DeltaTime = 1.0e-6f;
    // Only reached once fonts exist and the time step is positive.
    ImGui::NewFrame();
    gFrameOpen = true;
    return true;
}

void vk_imgui_library_end_frame() {
    if (!gFrameOpen) return;
    // Render builds the draw data that vk_imgui_library_record_draw_data later reads.
    ImGui::Render();
    gFrameOpen = false;
}

// A null draw pointer here means no frame has been rendered in this context yet.
bool vk_imgui_library_has_draw_data() { return gRendererBound && ImGui::GetCurrentContext() != nullptr && ImGui::GetDrawData() != nullptr; }

bool vk_imgui_library_record_draw_data(VkCommandBuffer commandBuffer) {
    if (!vk_imgui_library_has_draw_data()) return false;
    ImGui_ImplVulkan_RenderDrawData(ImGui::GetDrawData(), commandBuffer);
    return true;
}

void vk_imgui_check_result(VkResult result) {
    // The result is logged as its numeric value.
    if (result != VK_SUCCESS) VORN_LOG_ERROR("Vulkan API", "Error: VkResult = %d", int(result));
}

}  // namespace vorn
