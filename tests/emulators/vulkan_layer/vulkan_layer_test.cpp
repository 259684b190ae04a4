/*
 * Checks a Vulkan layer that offers the kSemaphoreFd device extension to a driver lacking it. The
 * extension is listed once under the count protocol, and a device enabling it is created. Its two
 * fd entry points resolve but return errors, while other commands reach the driver, and the name
 * is taken out of the list before creation passes down. Each test skips when a layer-free instance
 * already lists the extension, and validation.expected is raised only around calls meant to be
 * refused. The last test enables the layer solely through VK_INSTANCE_LAYERS and restores the
 * variable afterwards.
 */
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/emulators/vulkan_layer/layer_instance.h"

namespace vorn::test {
namespace {

// Builds its own layer-free instance, so the answer reflects the driver alone; an instance without
// a physical device yields false, which lets the tests run and stop on their own assertions
// instead of skipping.
bool driver_has_semaphore_fd() {
    LayerInstance plain(false);
    return plain.physicalDevice != VK_NULL_HANDLE && count_of(plain.device_extensions(), kSemaphoreFd) > 0;
}

TEST(VulkanPlatformLayer, WithoutTheLayerTheDriverRefusesExternalSemaphoreFd) {
    LayerInstance plain(false);
    ASSERT_EQ(plain.createResult, VK_SUCCESS);
    ASSERT_NE(plain.physicalDevice, VK_NULL_HANDLE);
    // Only a driver lacking the extension can show the refusal; the skip comes after the asserts,
    // so a broken instance still fails here.
    if (count_of(plain.device_extensions(), kSemaphoreFd) > 0) GTEST_SKIP() << "the driver has the extension itself";
    VkDevice device = VK_NULL_HANDLE;
    // The flag is raised only around the call meant to be refused, so validation reports about
    // that call are expected there and nowhere else.
    plain.validation.expected = true;
    EXPECT_EQ(plain.create_device({kSemaphoreFd}, &device), VK_ERROR_EXTENSION_NOT_PRESENT);
    plain.validation.expected = false;
}

TEST(VulkanPlatformLayer, ReportsTheExtensionOnceWithTheCountProtocol) {
    if (driver_has_semaphore_fd()) GTEST_SKIP() << "the driver has the extension itself";
    LayerInstance plain(false);
    const std::vector<std::string> driver = plain.device_extensions();
    LayerInstance layered(true);
    ASSERT_EQ(layered.createResult, VK_SUCCESS);
    std::vector<std::string> names = layered.device_extensions();
    EXPECT_EQ(count_of(names, kSemaphoreFd), 1u);
    // The driver's extensions and each of the layer's that the driver lacks.
    const std::vector<std::string> own = layered.device_extensions(kLayer);
    size_t added = 0;
    // Counts the layer's names the driver lacks: with 40 driver names and 3 layer names of which 1
    // is also the driver's, added is 2 and 42 names are expected.
    for (const std::string& name : own) added += count_of(driver, name.c_str()) == 0 ? 1 : 0;
    EXPECT_EQ(names.size(), driver.size() + added);

    // One slot short of the full list: the count protocol must answer VK_INCOMPLETE and leave
    // count at the slots it filled, still one less than the total.
    uint32_t count = uint32_t(names.size()) - 1;
    std::vector<VkExtensionProperties> properties(count);
    EXPECT_EQ(vkEnumerateDeviceExtensionProperties(layered.physicalDevice, nullptr, &count, properties.data()),
              VK_INCOMPLETE);
    EXPECT_EQ(count, uint32_t(names.size()) - 1);

    // Queried with the layer's name, the list holds only what the layer itself offers, and the
    // extension appears there once.
    EXPECT_EQ(count_of(own, kSemaphoreFd), 1u);
}

TEST(VulkanPlatformLayer, DeviceWithTheExtensionIsCreatedAndItsEntryPointsFail) {
    if (driver_has_semaphore_fd()) GTEST_SKIP() << "the driver has the extension itself";
    LayerInstance layered(true);
    ASSERT_EQ(layered.createResult, VK_SUCCESS);
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(layered.create_device({VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME, kSemaphoreFd}, &device), VK_SUCCESS);

    // Extension commands are fetched per device, and both must resolve because the extension was
    // enabled at creation.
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
    // Preset to a different number so the check below shows the failing call overwrote it with -1.
    int fd = 1234;
    EXPECT_EQ(getFd(device, &getInfo, &fd), VK_ERROR_TOO_MANY_OBJECTS);
    EXPECT_EQ(fd, -1);
    VkImportSemaphoreFdInfoKHR importInfo = {VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR};
    importInfo.semaphore = semaphore;
    importInfo.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    // An import of fd -1 is refused with VK_ERROR_INVALID_EXTERNAL_HANDLE, so no handle is ever
    // taken over.
    importInfo.fd = -1;
    EXPECT_EQ(importFd(device, &importInfo), VK_ERROR_INVALID_EXTERNAL_HANDLE);

    // The semaphore belongs to the device and must go first.
    vkDestroySemaphore(device, semaphore, nullptr);
    vkDestroyDevice(device, nullptr);
}

// A driver that refuses the name outright never sees it: the layer takes it
// out of the list before calling down.
TEST(VulkanPlatformLayer, RemovesTheExtensionBeforeCallingDown) {
    if (driver_has_semaphore_fd()) GTEST_SKIP() << "the driver has the extension itself";
    {
        // The loader places the first enabled layer nearest the application, so the strict layer
        // sees the name before the layer can remove it and refuses the device; the scope ends this
        // instance before the next is built.
        LayerInstance strictAbove({kStrictDriver, kLayer});
        ASSERT_EQ(strictAbove.createResult, VK_SUCCESS);
        VkDevice device = VK_NULL_HANDLE;
        strictAbove.validation.expected = true;
        EXPECT_EQ(strictAbove.create_device({kSemaphoreFd}, &device), VK_ERROR_EXTENSION_NOT_PRESENT);
        strictAbove.validation.expected = false;
    }
    // Reversed order: the layer strips the name first, so the strict layer below gets a list
    // without it and creation succeeds.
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
    // With no extensions requested, the layer's commands resolve to null while core commands still
    // resolve.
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
    // Copied because setenv may overwrite the storage getenv pointed to.
    std::string saved = previous != nullptr ? previous : "";
    setenv("VK_INSTANCE_LAYERS", kLayer, 1);
    {
        // Built without asking for the layer; the loader adds it from the variable, and the block
        // ends the instance before the variable is restored.
        LayerInstance unaware(false);
        ASSERT_EQ(unaware.createResult, VK_SUCCESS);
        EXPECT_EQ(count_of(unaware.device_extensions(), kSemaphoreFd), 1u);
        VkDevice device = VK_NULL_HANDLE;
        EXPECT_EQ(unaware.create_device({kSemaphoreFd}, &device), VK_SUCCESS);
        // EXPECT does not stop the test, so the handle may still be null here.
        if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
    }
    // Puts back the earlier value, or removes the variable if there was none, so later tests see
    // the environment as it was.
    if (previous != nullptr) {
        setenv("VK_INSTANCE_LAYERS", saved.c_str(), 1);
    } else {
        unsetenv("VK_INSTANCE_LAYERS");
    }
}

}  // namespace
}  // namespace vorn::test
