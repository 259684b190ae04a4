#include "gfx/vulkan/vk_window_input.h"

#include <GLFW/glfw3.h>

#include "core/log.h"
#include "gfx/window_events.h"

namespace vorn {

namespace {

// Closing is reported by polling, which sees the window's should-close flag.
void close_callback(GLFWwindow*) {}

void error_callback(int, const char* description) { VORN_LOG_ERROR("Vulkan API", "GLFW Error: %s", description); }

}  // namespace

void vk_install_window_callbacks(GLFWwindow* window) {
    glfwSetWindowCloseCallback(window, close_callback);
    glfwSetKeyCallback(window, vk_window_key_callback);
    glfwSetMouseButtonCallback(window, vk_window_mouse_button_callback);
    glfwSetCursorPosCallback(window, vk_window_cursor_position_callback);
    glfwSetScrollCallback(window, vk_window_scroll_callback);
}

void vk_install_glfw_error_callback() { glfwSetErrorCallback(error_callback); }

void vk_window_key_callback(GLFWwindow*, int key, int, int action, int) {
    if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
    WindowEvent event = {};
    event.type = action == GLFW_PRESS ? EWindowEventType::KeyPressed : EWindowEventType::KeyReleased;
    event.key = uint32_t(key);
    push_window_event(&event);
}

void vk_window_mouse_button_callback(GLFWwindow*, int button, int action, int) {
    static constexpr EMouseButton kButtons[3] = {EMouseButton::Left, EMouseButton::Right, EMouseButton::Middle};
    if (button < 0 || button > 2 || (action != GLFW_PRESS && action != GLFW_RELEASE)) return;
    WindowEvent event = {};
    event.type = EWindowEventType::MouseButton;
    event.mouse = {kButtons[button], action == GLFW_PRESS ? 1u : 0u};
    push_window_event(&event);
}

void vk_window_cursor_position_callback(GLFWwindow* window, double x, double y) {
    int windowX = 0, windowY = 0;
    glfwGetWindowPos(window, &windowX, &windowY);
    WindowEvent event = {};
    event.type = EWindowEventType::CursorPosition;
    event.cursor[0] = float(double(windowX) + x);
    event.cursor[1] = float(double(windowY) + y);
    push_window_event(&event);
}

void vk_window_scroll_callback(GLFWwindow*, double, double yOffset) {
    WindowEvent event = {};
    event.type = EWindowEventType::Scroll;
    event.scroll = float(yOffset);
    push_window_event(&event);
}

}  // namespace vorn
