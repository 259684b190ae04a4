#include "gfx/vulkan/vk_window.h"

#include <GLFW/glfw3.h>

#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_window_input.h"
#include "gfx/window_events.h"

namespace vorn {

Window* vk_create_window(GraphicsDevice* device, uint32_t width, uint32_t height, const char* title) {
    if (!device->mWindowingAvailable) return nullptr;
    vk_install_glfw_error_callback();
    // Another device may have shut GLFW down with its own window; starting it
    // again is free when it is still running.
    if (glfwInit() != GLFW_TRUE) return nullptr;

    Allocator* allocator = get_graphics_allocator();
    Window* window = vk_new_record<Window>(allocator, "window");
    if (window == nullptr) return nullptr;
    window->mOwner = allocator;
    window->mDevice = device;
    window->mWidth = width;
    window->mHeight = height;

    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    window->mWindow = glfwCreateWindow(int(width), int(height), title != nullptr ? title : "", nullptr, nullptr);
    if (window->mWindow == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to create window.");
        make_delete(allocator, window);
        return nullptr;
    }
    // GLFW is the process's: only a device that opened a window shuts it down.
    device->mOpenedWindow = true;
    vk_install_window_callbacks(window->mWindow);

    VkResult result = glfwCreateWindowSurface(device->mInstance, window->mWindow, vk_allocation_callbacks(), &window->mSurface);
    if (!vk_check(result, "Vulkan API: Failed to create window surface!")) {
        glfwDestroyWindow(window->mWindow);
        make_delete(allocator, window);
        return nullptr;
    }
    return window;
}

void vk_destroy_window(Window* window) {
    vkDestroySurfaceKHR(window->mDevice->mInstance, window->mSurface, vk_allocation_callbacks());
    glfwDestroyWindow(window->mWindow);
    clear_window_events();
    make_delete(window->mOwner, window);
}

void vk_poll_window_events(Window* window) {
    if (glfwWindowShouldClose(window->mWindow)) {
        WindowEvent event = {};
        event.type = EWindowEventType::WindowClose;
        push_window_event(&event);
        return;
    }
    glfwPollEvents();
    mark_window_events_polled();
}

void vk_set_window_cursor_visible(Window* window, bool visible) {
    glfwSetInputMode(window->mWindow, GLFW_CURSOR, visible ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_DISABLED);
}

void vk_set_window_cursor_position(Window* window, int2 position) {
    int x = 0, y = 0;
    glfwGetWindowPos(window->mWindow, &x, &y);
    glfwSetCursorPos(window->mWindow, double(position.x - x), double(position.y - y));
}

void vk_get_window_cursor_position(Window* window, int2* outPosition) {
    int x = 0, y = 0;
    double cursorX = 0.0, cursorY = 0.0;
    glfwGetWindowPos(window->mWindow, &x, &y);
    glfwGetCursorPos(window->mWindow, &cursorX, &cursorY);
    *outPosition = {int32_t(double(x) + cursorX), int32_t(double(y) + cursorY)};
}

int2 vk_get_window_center(Window* window) {
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(window->mWindow, &x, &y);
    glfwGetWindowSize(window->mWindow, &width, &height);
    return {x + width / 2, y + height / 2};
}

int2 vk_get_window_size(Window* window) {
    int width = 0, height = 0;
    glfwGetWindowSize(window->mWindow, &width, &height);
    return {width, height};
}

bool vk_is_window_minimized(Window* window) { return glfwGetWindowAttrib(window->mWindow, GLFW_ICONIFIED) != 0; }

}  // namespace vorn
