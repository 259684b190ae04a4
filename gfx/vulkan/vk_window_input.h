#pragma once
// GLFW's callbacks turned into engine input: each pushes one WindowEvent on
// the process-wide queue. Exposed so they can be installed again after a
// library that chained to them lets go of the window, and called directly.

struct GLFWwindow;

namespace vorn {

// Installs the close, key, mouse-button, cursor and scroll callbacks on the window.
void vk_install_window_callbacks(GLFWwindow* window);
// Installs the process-wide error callback: "GLFW Error: %s" at ERROR under "Vulkan API".
void vk_install_glfw_error_callback();

// Press and release only: held keys repeat nothing.
void vk_window_key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);
// The first three buttons only; GLFW's left, right, middle become 0, 2, 1.
void vk_window_mouse_button_callback(GLFWwindow* window, int button, int action, int mods);
// The window position plus the cursor, added in double and narrowed to float.
void vk_window_cursor_position_callback(GLFWwindow* window, double x, double y);
// The vertical offset only.
void vk_window_scroll_callback(GLFWwindow* window, double xOffset, double yOffset);

}  // namespace vorn
