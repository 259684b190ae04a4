#pragma once
// The Vulkan instance of a device, GLFW's share in it, and the debug messenger
// that turns validation messages into engine log lines.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

// Initialises GLFW (clearing the device's windowing flag when it cannot) and
// creates the device's instance: application "None", engine "Vorn Renderer",
// API 1.4, GLFW's surface extensions when windowing is available, then
// VK_EXT_debug_utils, and the validation layer when the debug-layer flag is
// set. False, with "Vulkan API: Failed to create instance.", when the instance
// cannot be made.
bool vk_create_instance(GraphicsDevice* device);

// Logs "Messenger: %s" under "VulkanDebugLayer" at the level of the message's
// severity; never aborts the call that produced it.
VKAPI_ATTR VkBool32 VKAPI_CALL vk_debug_messenger_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                           VkDebugUtilsMessageTypeFlagsEXT types,
                                                           const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                           void* userData);

// Log level of a message severity: WARNING 4, ERROR 8, INFO 2, anything else 1.
uint32_t vk_log_level_from_severity(VkDebugUtilsMessageSeverityFlagBitsEXT severity);

// The instance's messenger entry points; false when the driver has none.
bool vk_load_debug_messenger_functions(GraphicsDevice* device);
// Creates the debug messenger with the device's loaded entry point.
void vk_create_debug_messenger(GraphicsDevice* device);
// Destroys the messenger, if one was made, and forgets it.
void vk_destroy_debug_messenger(GraphicsDevice* device);

}  // namespace vorn
