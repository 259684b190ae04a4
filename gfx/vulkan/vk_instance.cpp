/*
 * Starts GLFW and creates the Vulkan instance for a GraphicsDevice, choosing the instance
 * extensions and the validation layer. The layer is added only when vk_enable_debug_layer has set
 * the file's flag beforehand. Once an instance exists, vk_load_debug_messenger_functions fetches
 * the messenger entry points into the device, and vk_create_debug_messenger and
 * vk_destroy_debug_messenger use them. The messenger sends each driver message through
 * vk_debug_messenger_callback into the engine log. The debug flag is process-wide and is read only
 * while the instance is created, so setting it later does not change an existing instance.
 */
#include "gfx/vulkan/vk_instance.h"

#include <GLFW/glfw3.h>

#include <cstring>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"

namespace vorn {

namespace {

// Process-wide switch set by vk_enable_debug_layer and never cleared here; it must be set before
// vk_create_instance for the validation layer to be requested.
bool gDebugLayerEnabled = false;

// Compares string contents rather than pointers, so a name taken from GLFW's list matches the same
// name given by a macro.
bool has_extension(const PodArray<const char*>& extensions, const char* name) {
    for (const char* extension : extensions)
        if (std::strcmp(extension, name) == 0) return true;
    return false;
}

// Two-call enumeration: the first call only reports how many extensions the loader offers, and the
// second fills an array of that size. The array lives in the thread's linear allocator and is
// released when the scope ends on return.
bool instance_offers(const char* name) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear, LinearAllocatorScope::Plain);
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    PodArray<VkExtensionProperties> available(linear);
    available.resize(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
    // Bounded by both the reported count and the array size, so the loop never reads past what the
    // array actually holds.
    for (uint32_t i = 0; i < count && i < available.size(); ++i)
        if (std::strcmp(available[i].extensionName, name) == 0) return true;
    return false;
}

}  // namespace

void vk_enable_debug_layer() { gDebugLayerEnabled = true; }

bool vk_is_debug_layer_enabled() { return gDebugLayerEnabled; }

bool vk_create_instance(GraphicsDevice* device) {
    // When GLFW cannot start, the instance is still created, only without GLFW's extensions; when
    // it starts, GLFW lacking Vulkan support is an assertion.
    if (glfwInit() == GLFW_TRUE) {
        VORN_ASSERT_MSG(glfwVulkanSupported() == GLFW_TRUE, "Vulkan API: GLFW does not support Vulkan.");
    } else {
        device->mWindowingAvailable = false;
    }

    VkApplicationInfo application = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
    application.pApplicationName = "None";
    application.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    application.pEngineName = "Vorn Renderer";
    application.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    application.apiVersion = VK_API_VERSION_1_4;

    // The extension and layer lists live in this linear scope, which lasts until vkCreateInstance
    // has read them through info.
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    PodArray<const char*> extensions(linear);
    if (device->mWindowingAvailable) {
        uint32_t glfwCount = 0;
        const char** glfwExtensions = glfwGetRequiredInstanceExtensions(&glfwCount);
        // The null check covers GLFW returning no list, in which case nothing is added.
        for (uint32_t i = 0; glfwExtensions != nullptr && i < glfwCount; ++i) extensions.push_back(glfwExtensions[i]);
    }
    // The device's swap-chain extension needs the surface extension even when
    // GLFW could not start (no display): add it whenever the loader offers it.
    if (!has_extension(extensions, VK_KHR_SURFACE_EXTENSION_NAME) && instance_offers(VK_KHR_SURFACE_EXTENSION_NAME))
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    // Added whether or not the debug layer is on, so the messenger entry points can be loaded from
    // any instance this makes.
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    PodArray<const char*> layers(linear);
    if (gDebugLayerEnabled) layers.push_back("VK_LAYER_KHRONOS_validation");

    VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &application;
    info.enabledExtensionCount = extensions.size();
    info.ppEnabledExtensionNames = extensions.data();
    info.enabledLayerCount = layers.size();
    info.ppEnabledLayerNames = layers.data();
    // On failure the handle is set back to VK_NULL_HANDLE, so later code sees no instance rather
    // than whatever the driver wrote.
    VkResult result = vkCreateInstance(&info, nullptr, &device->mInstance);
    if (!vk_check(result, "Vulkan API: Failed to create instance.")) {
        device->mInstance = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The warning bit is tested before the error bit, which matters only for a mask holding both; a
// mask with none of warning, error or info, such as the verbose bit alone, maps to Verbose.
uint32_t vk_log_level_from_severity(VkDebugUtilsMessageSeverityFlagBitsEXT severity) {
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) return uint32_t(ELogLevel::Warning);
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) return uint32_t(ELogLevel::Error);
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT) return uint32_t(ELogLevel::Info);
    return uint32_t(ELogLevel::Verbose);
}

VKAPI_ATTR VkBool32 VKAPI_CALL vk_debug_messenger_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                           VkDebugUtilsMessageTypeFlagsEXT,
                                                           const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    // Missing callback data or a missing message logs an empty string instead of dereferencing
    // null.
    const char* message = data != nullptr && data->pMessage != nullptr ? data->pMessage : "";
    VORN_LOG(vk_log_level_from_severity(severity), "VulkanDebugLayer", "Messenger: %s", message);
    // VK_FALSE tells the layer not to abort the Vulkan call that produced the message.
    return VK_FALSE;
}

// Both pointers come from vkGetInstanceProcAddr on the device's instance, so the instance must
// already exist; true only when both are found.
bool vk_load_debug_messenger_functions(GraphicsDevice* device) {
    device->mCreateDebugUtilsMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(device->mInstance, "vkCreateDebugUtilsMessengerEXT"));
    device->mDestroyDebugUtilsMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(device->mInstance, "vkDestroyDebugUtilsMessengerEXT"));
    return device->mCreateDebugUtilsMessenger != nullptr && device->mDestroyDebugUtilsMessenger != nullptr;
}

void vk_destroy_debug_messenger(GraphicsDevice* device) {
    // Does nothing when no messenger exists or the destroy entry point was not loaded; clearing
    // the handle afterwards makes a second call do nothing.
    if (device->mDebugMessenger == VK_NULL_HANDLE || device->mDestroyDebugUtilsMessenger == nullptr) return;
    device->mDestroyDebugUtilsMessenger(device->mInstance, device->mDebugMessenger, nullptr);
    device->mDebugMessenger = VK_NULL_HANDLE;
}

// Calls the create entry point stored by vk_load_debug_messenger_functions, which must have
// returned true first. All four severities and the general, validation and performance types are
// requested; device-address binding reports are added only when the device's mAddressBindingReport
// is set.
void vk_create_debug_messenger(GraphicsDevice* device) {
    VkDebugUtilsMessengerCreateInfoEXT info = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    if (device->mAddressBindingReport) info.messageType |= VK_DEBUG_UTILS_MESSAGE_TYPE_DEVICE_ADDRESS_BINDING_BIT_EXT;
    info.pfnUserCallback = vk_debug_messenger_callback;
    vk_check(device->mCreateDebugUtilsMessenger(device->mInstance, &info, nullptr, &device->mDebugMessenger),
             "Vulkan API: Failed to create the debug utils messenger.");
}

}  // namespace vorn
