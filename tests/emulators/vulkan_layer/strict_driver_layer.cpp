// A test-only layer that plays a strict driver: vkCreateDevice fails with
// VK_ERROR_EXTENSION_NOT_PRESENT when the extension list it receives names
// VK_KHR_external_semaphore_fd. (The loader in front of the real driver drops
// names the driver lacks on its own, which would hide whether the platform
// layer above removed the name before calling down.) Everything else passes
// straight through.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

std::mutex gMutex;
struct Instance {
    VkInstance handle;
    PFN_vkGetInstanceProcAddr next;
};
std::unordered_map<void*, Instance> gInstances;  // physical devices share their instance's key
std::unordered_map<void*, PFN_vkGetDeviceProcAddr> gDevices;

void* key(const void* handle) { return *static_cast<void* const*>(handle); }

template <class CreateInfo>
CreateInfo* link_info(const void* chain, VkStructureType type) {
    for (auto* item = static_cast<const VkBaseInStructure*>(chain); item != nullptr; item = item->pNext) {
        auto* info = reinterpret_cast<CreateInfo*>(const_cast<VkBaseInStructure*>(item));
        if (item->sType == type && info->function == VK_LAYER_LINK_INFO) return info;
    }
    return nullptr;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* createInfo,
                                              const VkAllocationCallbacks* allocator, VkInstance* instance) {
    auto* link = link_info<VkLayerInstanceCreateInfo>(createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    VkResult result = create(createInfo, allocator, instance);
    if (result == VK_SUCCESS) {
        std::lock_guard<std::mutex> lock(gMutex);
        gInstances[key(*instance)] = {*instance, next};
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* createInfo,
                                            const VkAllocationCallbacks* allocator, VkDevice* device) {
    for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
        if (std::strcmp(createInfo->ppEnabledExtensionNames[i], VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME) == 0) {
            return VK_ERROR_EXTENSION_NOT_PRESENT;
        }
    }
    auto* link = link_info<VkLayerDeviceCreateInfo>(createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr nextInstance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr nextDevice = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    VkInstance instance = VK_NULL_HANDLE;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = gInstances.find(key(physicalDevice));
        if (it != gInstances.end()) instance = it->second.handle;
    }
    auto create = reinterpret_cast<PFN_vkCreateDevice>(nextInstance(instance, "vkCreateDevice"));
    VkResult result = create(physicalDevice, createInfo, allocator, device);
    if (result == VK_SUCCESS) {
        std::lock_guard<std::mutex> lock(gMutex);
        gDevices[key(*device)] = nextDevice;
    }
    return result;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr);
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gDevices.find(key(device));
    return it == gDevices.end() ? nullptr : it->second(device, name);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name) {
    if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&GetInstanceProcAddr);
    if (std::strcmp(name, "vkCreateInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance);
    if (std::strcmp(name, "vkCreateDevice") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&CreateDevice);
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr);
    if (instance == VK_NULL_HANDLE) return nullptr;
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gInstances.find(key(instance));
    return it == gInstances.end() ? nullptr : it->second.next(instance, name);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* negotiation) {
    if (negotiation->loaderLayerInterfaceVersion < 2) return VK_ERROR_INITIALIZATION_FAILED;
    negotiation->loaderLayerInterfaceVersion = 2;
    negotiation->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
    negotiation->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
    negotiation->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
