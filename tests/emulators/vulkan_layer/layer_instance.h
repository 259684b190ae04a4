/*
 * Holds a Vulkan instance created with a chosen list of layers plus the validation layer, a debug
 * messenger, and the first physical device. Loader tests use it to enumerate device extensions and
 * create devices. The messenger's create info is chained into vkCreateInstance, which covers
 * instance creation and destruction. The same info is then used to create a messenger object for
 * every later call, so all error reports reach one ErrorCounter. A failed vkCreateInstance is kept
 * in createResult and leaves every handle null, and the destructor then does nothing.
 */
#pragma once
// An instance of the Vulkan loader with the platform layer (or other layers)
// above the validation layer, for the tests that talk to the loader directly.
// Validation errors fail the running test unless expected.

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

// The layer name comes from a build definition.
constexpr const char* kLayer = VORN_VULKAN_LAYER_NAME;
constexpr const char* kStrictDriver = "VK_LAYER_VORN_test_strict_driver";
constexpr const char* kValidation = "VK_LAYER_KHRONOS_validation";
constexpr const char* kSemaphoreFd = VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME;

struct ErrorCounter {
    int errors = 0;
    bool expected = false;  // set around a call whose refusal is reported
    std::vector<std::string> messages;  // the errors reported, expected or not
};

// Warnings are delivered as well, but only error severity is counted. Returning VK_FALSE lets the
// reported call go on as usual.
inline VKAPI_ATTR VkBool32 VKAPI_CALL count_validation_errors(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                       VkDebugUtilsMessageTypeFlagsEXT,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0) {
        auto* counter = static_cast<ErrorCounter*>(user);
        ++counter->errors;
        counter->messages.push_back(data->pMessage);
        // When expected is set, the error is still recorded but the test does not fail.
        if (!counter->expected) ADD_FAILURE() << "validation: " << data->pMessage;
    }
    return VK_FALSE;
}

// An instance with the given layers (the first closest to the application),
// then the validation layer unless they name it themselves (above a layer, it
// sees what the application calls, as in the module tests); the first
// physical device. Validation errors fail the test.
class LayerInstance {
public:
    explicit LayerInstance(bool withLayer) : LayerInstance(withLayer ? std::vector<const char*>{kLayer} : std::vector<const char*>{}) {}

    explicit LayerInstance(std::vector<const char*> layers) {
        // The string_view comparison matches by content, not by pointer, so a caller's own copy of
        // the validation name stops it from being enabled twice.
        if (std::find(layers.begin(), layers.end(), std::string_view(kValidation)) == layers.end()) layers.push_back(kValidation);
        const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
        VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.pApplicationName = "vorn layer test";
        app.apiVersion = VK_API_VERSION_1_3;
        VkDebugUtilsMessengerCreateInfoEXT messengerInfo = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        messengerInfo.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
        messengerInfo.pfnUserCallback = &count_validation_errors;
        // The messenger keeps the address of this object's validation member, so the LayerInstance
        // must stay where it was constructed.
        messengerInfo.pUserData = &validation;
        VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        info.pNext = &messengerInfo;
        info.pApplicationInfo = &app;
        info.enabledLayerCount = uint32_t(layers.size());
        info.ppEnabledLayerNames = layers.data();
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = extensions;
        createResult = vkCreateInstance(&info, nullptr, &instance);
        // On failure, instance stays VK_NULL_HANDLE and no messenger or device is looked up.
        if (createResult != VK_SUCCESS) return;
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        // The messenger object is created only if the loader exposes the entry point; otherwise
        // messenger stays null.
        if (createMessenger != nullptr) createMessenger(instance, &messengerInfo, nullptr, &messenger);
        // Asking for one device returns VK_INCOMPLETE when there are more, and that counts as
        // success here.
        uint32_t count = 1;
        VkResult result = vkEnumeratePhysicalDevices(instance, &count, &physicalDevice);
        if (result != VK_SUCCESS && result != VK_INCOMPLETE) physicalDevice = VK_NULL_HANDLE;
    }

    ~LayerInstance() {
        if (instance == VK_NULL_HANDLE) return;
        // Destroying the messenger before the instance matters, because the messenger belongs to
        // the instance.
        if (messenger != VK_NULL_HANDLE) {
            auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
            destroyMessenger(instance, messenger, nullptr);
        }
        vkDestroyInstance(instance, nullptr);
    }

    // A null layerName lists what the driver and the implicit layers offer; a layer name lists
    // only that layer's extensions.
    std::vector<std::string> device_extensions(const char* layerName = nullptr) const {
        uint32_t count = 0;
        // The usual two calls: the first gets the count, and the second fills the array.
        EXPECT_EQ(vkEnumerateDeviceExtensionProperties(physicalDevice, layerName, &count, nullptr), VK_SUCCESS);
        std::vector<VkExtensionProperties> properties(count);
        EXPECT_EQ(vkEnumerateDeviceExtensionProperties(physicalDevice, layerName, &count, properties.data()),
                  VK_SUCCESS);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count; ++i) names.push_back(properties[i].extensionName);
        return names;
    }

    // One queue of each family named (family 0 when none is).
    VkResult create_device(std::vector<const char*> extensions, VkDevice* device, std::vector<uint32_t> families = {0}) const {
        // All queue infos share this one priority, and its address stays valid for vkCreateDevice.
        static const float priority = 1.0f;
        std::vector<VkDeviceQueueCreateInfo> queues;
        for (uint32_t family : families)
            queues.push_back({VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, family, 1, &priority});
        VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        info.queueCreateInfoCount = uint32_t(queues.size());
        info.pQueueCreateInfos = queues.data();
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        // No features are enabled, and the result is returned unchanged for the test to check.
        return vkCreateDevice(physicalDevice, &info, nullptr, device);
    }

    // VK_ERROR_UNKNOWN until the constructor stores vkCreateInstance's result.
    VkResult createResult = VK_ERROR_UNKNOWN;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    ErrorCounter validation;
};

// Counts exact matches, so an extension listed twice gives 2.
inline size_t count_of(const std::vector<std::string>& names, const char* name) {
    size_t n = 0;
    for (const std::string& entry : names) n += entry == name ? 1 : 0;
    return n;
}


}  // namespace vorn::test
