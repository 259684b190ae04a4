#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vorn::test {
namespace {

constexpr const char* kLayer = VORN_VULKAN_LAYER_NAME;
constexpr const char* kStrictDriver = "VK_LAYER_VORN_test_strict_driver";
constexpr const char* kValidation = "VK_LAYER_KHRONOS_validation";
constexpr const char* kSemaphoreFd = VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME;

struct ErrorCounter {
    int errors = 0;
    bool expected = false;  // set around a call whose refusal is reported
};

VKAPI_ATTR VkBool32 VKAPI_CALL count_validation_errors(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                       VkDebugUtilsMessageTypeFlagsEXT,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0) {
        auto* counter = static_cast<ErrorCounter*>(user);
        ++counter->errors;
        if (!counter->expected) ADD_FAILURE() << "validation: " << data->pMessage;
    }
    return VK_FALSE;
}

// An instance with the given layers (the first closest to the application),
// then the validation layer; the first physical device. Validation errors fail
// the test.
class LayerInstance {
public:
    explicit LayerInstance(bool withLayer) : LayerInstance(withLayer ? std::vector<const char*>{kLayer} : std::vector<const char*>{}) {}

    explicit LayerInstance(std::vector<const char*> layers) {
        layers.push_back(kValidation);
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
        messengerInfo.pUserData = &validation;
        VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        info.pNext = &messengerInfo;
        info.pApplicationInfo = &app;
        info.enabledLayerCount = uint32_t(layers.size());
        info.ppEnabledLayerNames = layers.data();
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = extensions;
        createResult = vkCreateInstance(&info, nullptr, &instance);
        if (createResult != VK_SUCCESS) return;
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        if (createMessenger != nullptr) createMessenger(instance, &messengerInfo, nullptr, &messenger);
        uint32_t count = 1;
        VkResult result = vkEnumeratePhysicalDevices(instance, &count, &physicalDevice);
        if (result != VK_SUCCESS && result != VK_INCOMPLETE) physicalDevice = VK_NULL_HANDLE;
    }

    ~LayerInstance() {
        if (instance == VK_NULL_HANDLE) return;
        if (messenger != VK_NULL_HANDLE) {
            auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
            destroyMessenger(instance, messenger, nullptr);
        }
        vkDestroyInstance(instance, nullptr);
    }

    std::vector<std::string> device_extensions(const char* layerName = nullptr) const {
        uint32_t count = 0;
        EXPECT_EQ(vkEnumerateDeviceExtensionProperties(physicalDevice, layerName, &count, nullptr), VK_SUCCESS);
        std::vector<VkExtensionProperties> properties(count);
        EXPECT_EQ(vkEnumerateDeviceExtensionProperties(physicalDevice, layerName, &count, properties.data()),
                  VK_SUCCESS);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count; ++i) names.push_back(properties[i].extensionName);
        return names;
    }

    VkResult create_device(std::vector<const char*> extensions, VkDevice* device) const {
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        queue.queueFamilyIndex = 0;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &queue;
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        return vkCreateDevice(physicalDevice, &info, nullptr, device);
    }

    VkResult createResult = VK_ERROR_UNKNOWN;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    ErrorCounter validation;
};

size_t count_of(const std::vector<std::string>& names, const char* name) {
    size_t n = 0;
    for (const std::string& entry : names) n += entry == name ? 1 : 0;
    return n;
}

bool driver_has_semaphore_fd() {
    LayerInstance plain(false);
    return plain.physicalDevice != VK_NULL_HANDLE && count_of(plain.device_extensions(), kSemaphoreFd) > 0;
}

TEST(VulkanPlatformLayer, WithoutTheLayerTheDriverRefusesExternalSemaphoreFd) {
    LayerInstance plain(false);
    ASSERT_EQ(plain.createResult, VK_SUCCESS);
    ASSERT_NE(plain.physicalDevice, VK_NULL_HANDLE);
    if (count_of(plain.device_extensions(), kSemaphoreFd) > 0) GTEST_SKIP() << "the driver has the extension itself";
    VkDevice device = VK_NULL_HANDLE;
    plain.validation.expected = true;
    EXPECT_EQ(plain.create_device({kSemaphoreFd}, &device), VK_ERROR_EXTENSION_NOT_PRESENT);
    plain.validation.expected = false;
}

TEST(VulkanPlatformLayer, ReportsTheExtensionOnceWithTheCountProtocol) {
    if (driver_has_semaphore_fd()) GTEST_SKIP() << "the driver has the extension itself";
    LayerInstance plain(false);
    const size_t driverCount = plain.device_extensions().size();
    LayerInstance layered(true);
    ASSERT_EQ(layered.createResult, VK_SUCCESS);
    std::vector<std::string> names = layered.device_extensions();
    EXPECT_EQ(count_of(names, kSemaphoreFd), 1u);
    EXPECT_EQ(names.size(), driverCount + 1);

    uint32_t count = uint32_t(names.size()) - 1;
    std::vector<VkExtensionProperties> properties(count);
    EXPECT_EQ(vkEnumerateDeviceExtensionProperties(layered.physicalDevice, nullptr, &count, properties.data()),
              VK_INCOMPLETE);
    EXPECT_EQ(count, uint32_t(names.size()) - 1);

    std::vector<std::string> own = layered.device_extensions(kLayer);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0], kSemaphoreFd);
}

TEST(VulkanPlatformLayer, DeviceWithTheExtensionIsCreatedAndItsEntryPointsFail) {
    if (driver_has_semaphore_fd()) GTEST_SKIP() << "the driver has the extension itself";
    LayerInstance layered(true);
    ASSERT_EQ(layered.createResult, VK_SUCCESS);
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(layered.create_device({VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME, kSemaphoreFd}, &device), VK_SUCCESS);

    auto getFd = reinterpret_cast<PFN_vkGetSemaphoreFdKHR>(vkGetDeviceProcAddr(device, "vkGetSemaphoreFdKHR"));
    auto importFd = reinterpret_cast<PFN_vkImportSemaphoreFdKHR>(vkGetDeviceProcAddr(device, "vkImportSemaphoreFdKHR"));
    ASSERT_NE(getFd, nullptr);
    ASSERT_NE(importFd, nullptr);

    // Everything else still reaches the driver.
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, 0, 0, &queue);
    EXPECT_NE(queue, VK_NULL_HANDLE);
    VkSemaphoreCreateInfo semaphoreInfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSemaphore(device, &semaphoreInfo, nullptr, &semaphore), VK_SUCCESS);

    VkSemaphoreGetFdInfoKHR getInfo = {VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR};
    getInfo.semaphore = semaphore;
    getInfo.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    int fd = 1234;
    EXPECT_EQ(getFd(device, &getInfo, &fd), VK_ERROR_TOO_MANY_OBJECTS);
    EXPECT_EQ(fd, -1);
    VkImportSemaphoreFdInfoKHR importInfo = {VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR};
    importInfo.semaphore = semaphore;
    importInfo.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    importInfo.fd = -1;
    EXPECT_EQ(importFd(device, &importInfo), VK_ERROR_INVALID_EXTERNAL_HANDLE);

    vkDestroySemaphore(device, semaphore, nullptr);
    vkDestroyDevice(device, nullptr);
}

// A driver that refuses the name outright never sees it: the layer takes it
// out of the list before calling down.
TEST(VulkanPlatformLayer, RemovesTheExtensionBeforeCallingDown) {
    if (driver_has_semaphore_fd()) GTEST_SKIP() << "the driver has the extension itself";
    {
        LayerInstance strictAbove({kStrictDriver, kLayer});
        ASSERT_EQ(strictAbove.createResult, VK_SUCCESS);
        VkDevice device = VK_NULL_HANDLE;
        strictAbove.validation.expected = true;
        EXPECT_EQ(strictAbove.create_device({kSemaphoreFd}, &device), VK_ERROR_EXTENSION_NOT_PRESENT);
        strictAbove.validation.expected = false;
    }
    LayerInstance strictBelow({kLayer, kStrictDriver});
    ASSERT_EQ(strictBelow.createResult, VK_SUCCESS);
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(strictBelow.create_device({VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME, kSemaphoreFd}, &device), VK_SUCCESS);
    vkDestroyDevice(device, nullptr);
}

TEST(VulkanPlatformLayer, DeviceWithoutTheExtensionGetsNoEntryPoints) {
    if (driver_has_semaphore_fd()) GTEST_SKIP() << "the driver has the extension itself";
    LayerInstance layered(true);
    ASSERT_EQ(layered.createResult, VK_SUCCESS);
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(layered.create_device({}, &device), VK_SUCCESS);
    EXPECT_EQ(vkGetDeviceProcAddr(device, "vkGetSemaphoreFdKHR"), nullptr);
    EXPECT_NE(vkGetDeviceProcAddr(device, "vkCreateSemaphore"), nullptr);
    vkDestroyDevice(device, nullptr);
}

// What the tests and the main job do: enable the layer through the loader's
// environment, with the application unaware of it.
TEST(VulkanPlatformLayer, EnabledThroughTheLoaderEnvironment) {
    if (driver_has_semaphore_fd()) GTEST_SKIP() << "the driver has the extension itself";
    const char* previous = std::getenv("VK_INSTANCE_LAYERS");
    std::string saved = previous != nullptr ? previous : "";
    setenv("VK_INSTANCE_LAYERS", kLayer, 1);
    {
        LayerInstance unaware(false);
        ASSERT_EQ(unaware.createResult, VK_SUCCESS);
        EXPECT_EQ(count_of(unaware.device_extensions(), kSemaphoreFd), 1u);
        VkDevice device = VK_NULL_HANDLE;
        EXPECT_EQ(unaware.create_device({kSemaphoreFd}, &device), VK_SUCCESS);
        if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
    }
    if (previous != nullptr) {
        setenv("VK_INSTANCE_LAYERS", saved.c_str(), 1);
    } else {
        unsetenv("VK_INSTANCE_LAYERS");
    }
}

}  // namespace
}  // namespace vorn::test
