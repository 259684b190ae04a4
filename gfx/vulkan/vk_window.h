#pragma once
// A native window through GLFW, with the Vulkan surface the swap chain is
// made on. Its input reaches the engine as WindowEvents on the process-wide
// queue (see vk_window_input.h).

#include "gfx/vulkan/vk_device.h"

struct GLFWwindow;

namespace vorn {

struct Window {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    GLFWwindow* mWindow;
    VkSurfaceKHR mSurface;
    // As asked for at creation.
    uint32_t mWidth;
    uint32_t mHeight;
};

// Null without windowing, and when GLFW or the driver refuses the window or its
// surface (whatever was made is released again).
Window* vk_create_window(GraphicsDevice* device, uint32_t width, uint32_t height, const char* title);
// Also forgets every queued event: they came from this window.
void vk_destroy_window(Window* window);
// A window asked to close queues one close event per call and is not polled;
// otherwise pending input is processed and the queue marked polled.
void vk_poll_window_events(Window* window);
void vk_set_window_cursor_visible(Window* window, bool visible);
// Positions are in screen space: the window's position plus the position inside it.
void vk_set_window_cursor_position(Window* window, int2 position);
void vk_get_window_cursor_position(Window* window, int2* outPosition);
int2 vk_get_window_center(Window* window);
int2 vk_get_window_size(Window* window);
bool vk_is_window_minimized(Window* window);

}  // namespace vorn
