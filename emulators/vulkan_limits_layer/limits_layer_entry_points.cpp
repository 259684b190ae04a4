// The limits layer's interface to the Vulkan loader. It answers the queries
// that describe a physical device (properties, features, image formats,
// device extensions) with what the chosen profile leaves of the answer from
// below, and refuses to create a device that asks for an extension or a
// feature the profile hides, with the results a driver gives. The commands
// a failing device reports on are its faults' (submission_faults.h).
// Everything else goes straight to the next layer: validation above this
// layer judges the application against the device it presents.

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulators/layer_loader_links.h"
#include "emulators/vulkan_limits_layer/allocation_faults.h"
#include "emulators/vulkan_limits_layer/call_faults.h"
#include "emulators/vulkan_limits_layer/device_profile.h"
#include "emulators/vulkan_limits_layer/profile_features.h"
#include "emulators/vulkan_limits_layer/profile_limits.h"
#include "emulators/vulkan_limits_layer/submission_faults.h"

namespace vorn::limits_layer {

namespace {

// EnumerateDeviceExtensionProperties compares against this name to answer for the layer itself,
// which offers no extensions.
constexpr const char* kLayerName = "VK_LAYER_VORN_device_limits";

// The per-instance record: the parsed profile and the next layer's functions, fetched once in
// CreateInstance. gInstances holds it under the instance's dispatch key, so lookups by any of the
// instance's physical devices find it as well.
struct InstanceData {
    VkInstance instance = VK_NULL_HANDLE;
    DeviceProfile profile;
    // The next layer's resolver, used for names this layer does not take over.
    PFN_vkGetInstanceProcAddr GetInstanceProcAddr = nullptr;
    // This may be null; GetPhysicalDeviceProcAddr then answers null.
    PFN_GetPhysicalDeviceProcAddr GetPhysicalDeviceProcAddr = nullptr;
    PFN_vkDestroyInstance DestroyInstance = nullptr;
    PFN_vkGetPhysicalDeviceProperties GetPhysicalDeviceProperties = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 GetPhysicalDeviceProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceFeatures GetPhysicalDeviceFeatures = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 GetPhysicalDeviceFeatures2 = nullptr;
    PFN_vkGetPhysicalDeviceImageFormatProperties GetPhysicalDeviceImageFormatProperties = nullptr;
    PFN_vkGetPhysicalDeviceImageFormatProperties2 GetPhysicalDeviceImageFormatProperties2 = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties EnumerateDeviceExtensionProperties = nullptr;
};

// Only what DestroyDevice and name lookup need. The fault modules keep their own per-device state.
struct DeviceData {
    PFN_vkGetDeviceProcAddr GetDeviceProcAddr = nullptr;
    PFN_vkDestroyDevice DestroyDevice = nullptr;
};

// Objects are found by their dispatch key; physical devices share their
// instance's.
using layer_links::dispatch_key;

// The lock guards only the two maps; callers read a record after find returns, without the lock.
std::mutex gMutex;
std::unordered_map<void*, InstanceData*> gInstances;
std::unordered_map<void*, DeviceData*> gDevices;

// Returns the record for the handle's dispatch key, or null if there is none. The map keeps
// ownership.
template <class T>
T* find(std::unordered_map<void*, T*>& map, const void* handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = map.find(dispatch_key(handle));
    return it == map.end() ? nullptr : it->second;
}

// Removes the record under the lock and hands ownership to the caller, so a second destroy of the
// same handle finds nothing.
template <class T>
T* take(std::unordered_map<void*, T*>& map, const void* handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = map.find(dispatch_key(handle));
    if (it == map.end()) return nullptr;
    T* data = it->second;
    map.erase(it);
    return data;
}

using layer_links::find_link_info;

// Tries the core name first, then the KHR alias, so the function resolves where only the extension
// form is present. Both may still come back null.
template <class F>
F instance_function(PFN_vkGetInstanceProcAddr gipa, VkInstance instance, const char* name, const char* alias = nullptr) {
    PFN_vkVoidFunction function = gipa(instance, name);
    if (function == nullptr && alias != nullptr) function = gipa(instance, alias);
    return reinterpret_cast<F>(function);
}

// Declared ahead because kInstanceFunctions and kDeviceFunctions take their addresses before they
// are defined.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name);
// What a device's function of that name is without the call faults.
PFN_vkVoidFunction device_function_below_calls(VkDevice device, const char* name);

// Works in order: find the loader's link, parse the profile, step the chain, create below, then
// fetch the functions and publish the record. A bad profile fails before any lower layer sees the
// call.
VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* createInfo, const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
    auto* link = find_link_info<VkLayerInstanceCreateInfo>(createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
    // Without the loader's link information there is no next layer to call.
    if (link == nullptr || link->u.pLayerInfo == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    auto data = std::make_unique<InstanceData>();
    std::string unknown;
    // getenv gives null when the variable is unset, which parses as the empty profile.
    if (!parse_device_profile(std::getenv(kProfileVariable), &data->profile, &unknown)) {
        std::fprintf(stderr, "[vorn device limits] %s names an unknown profile \"%s\"\n", kProfileVariable, unknown.c_str());
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    data->GetInstanceProcAddr = gipa;
    data->GetPhysicalDeviceProcAddr = link->u.pLayerInfo->pfnNextGetPhysicalDeviceProcAddr;
    // The chain must move on before calling down, so that the next layer finds its own link entry
    // and not this one.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto nextCreateInstance = reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
    if (nextCreateInstance == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    VkResult result = nextCreateInstance(createInfo, allocator, instance);
    // On failure nothing is registered, and the unique_ptr frees the record.
    if (result != VK_SUCCESS) return result;

    const VkInstance i = *instance;
    data->instance = i;
    data->DestroyInstance = instance_function<PFN_vkDestroyInstance>(gipa, i, "vkDestroyInstance");
    data->GetPhysicalDeviceProperties = instance_function<PFN_vkGetPhysicalDeviceProperties>(gipa, i, "vkGetPhysicalDeviceProperties");
    data->GetPhysicalDeviceProperties2 =
        instance_function<PFN_vkGetPhysicalDeviceProperties2>(gipa, i, "vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceProperties2KHR");
    data->GetPhysicalDeviceFeatures = instance_function<PFN_vkGetPhysicalDeviceFeatures>(gipa, i, "vkGetPhysicalDeviceFeatures");
    data->GetPhysicalDeviceFeatures2 =
        instance_function<PFN_vkGetPhysicalDeviceFeatures2>(gipa, i, "vkGetPhysicalDeviceFeatures2", "vkGetPhysicalDeviceFeatures2KHR");
    data->GetPhysicalDeviceImageFormatProperties =
        instance_function<PFN_vkGetPhysicalDeviceImageFormatProperties>(gipa, i, "vkGetPhysicalDeviceImageFormatProperties");
    data->GetPhysicalDeviceImageFormatProperties2 = instance_function<PFN_vkGetPhysicalDeviceImageFormatProperties2>(
        gipa, i, "vkGetPhysicalDeviceImageFormatProperties2", "vkGetPhysicalDeviceImageFormatProperties2KHR");
    data->EnumerateDeviceExtensionProperties =
        instance_function<PFN_vkEnumerateDeviceExtensionProperties>(gipa, i, "vkEnumerateDeviceExtensionProperties");
    // The fault modules are told about the instance before the record becomes visible in
    // gInstances.
    track_instance_faults(i, gipa, data->profile);
    allocation_faults_instance_created(i, gipa, data->profile);
    std::lock_guard<std::mutex> lock(gMutex);
    // Ownership passes to the map until DestroyInstance takes it back.
    gInstances[dispatch_key(i)] = data.release();
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    // A null instance does nothing, and nothing goes down.
    if (instance == VK_NULL_HANDLE) return;
    // The record leaves the map before the call goes down, so later lookups fail. If the instance
    // was never recorded, nothing below is called.
    std::unique_ptr<InstanceData> data(take(gInstances, instance));
    forget_instance_faults(instance);
    allocation_faults_instance_destroyed(instance);
    if (data != nullptr) data->DestroyInstance(instance, allocator);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice, VkPhysicalDeviceProperties* properties) {
    // A physical device shares its instance's dispatch key, so this finds the instance's record.
    InstanceData* data = find(gInstances, physicalDevice);
    // The answer comes from below first. Then each profile step edits the limits in place: the
    // minimum limits, then the timestamp limits, then the allocation count.
    data->GetPhysicalDeviceProperties(physicalDevice, properties);
    lower_limits(data->profile, &properties->limits);
    hide_timestamps(data->profile, &properties->limits);
    limit_allocation_count(data->profile, &properties->limits);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice, VkPhysicalDeviceProperties2* properties) {
    InstanceData* data = find(gInstances, physicalDevice);
    data->GetPhysicalDeviceProperties2(physicalDevice, properties);
    lower_limits(data->profile, &properties->properties.limits);
    hide_timestamps(data->profile, &properties->properties.limits);
    limit_allocation_count(data->profile, &properties->properties.limits);
    // The same steps as above, plus the extension property structs on the pNext chain.
    lower_property_chain(data->profile, properties->pNext);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures(VkPhysicalDevice physicalDevice, VkPhysicalDeviceFeatures* features) {
    InstanceData* data = find(gInstances, physicalDevice);
    data->GetPhysicalDeviceFeatures(physicalDevice, features);
    // The core query has no chain, so null is passed for it.
    hide_features(data->profile, features, nullptr);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice physicalDevice, VkPhysicalDeviceFeatures2* features) {
    InstanceData* data = find(gInstances, physicalDevice);
    data->GetPhysicalDeviceFeatures2(physicalDevice, features);
    hide_features(data->profile, &features->features, features->pNext);
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceImageFormatProperties(VkPhysicalDevice physicalDevice, VkFormat format, VkImageType type,
                                                                      VkImageTiling tiling, VkImageUsageFlags usage,
                                                                      VkImageCreateFlags flags, VkImageFormatProperties* properties) {
    InstanceData* data = find(gInstances, physicalDevice);
    VkResult result = data->GetPhysicalDeviceImageFormatProperties(physicalDevice, format, type, tiling, usage, flags, properties);
    // The answer is changed only on success and only under minimum-limits. Any error from below is
    // passed up as it is.
    if (result != VK_SUCCESS || !data->profile.minimumLimits) return result;
    VkPhysicalDeviceProperties device;
    // This is the layer's own query, not the one below, so the limits used to cap the format are
    // the ones the profile already lowered.
    GetPhysicalDeviceProperties(physicalDevice, &device);
    lower_image_format_properties(device.limits, type, flags, properties);
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceImageFormatProperties2(VkPhysicalDevice physicalDevice,
                                                                       const VkPhysicalDeviceImageFormatInfo2* info,
                                                                       VkImageFormatProperties2* properties) {
    InstanceData* data = find(gInstances, physicalDevice);
    VkResult result = data->GetPhysicalDeviceImageFormatProperties2(physicalDevice, info, properties);
    if (result != VK_SUCCESS || !data->profile.minimumLimits) return result;
    VkPhysicalDeviceProperties device;
    GetPhysicalDeviceProperties(physicalDevice, &device);
    lower_image_format_properties(device.limits, info->type, info->flags, &properties->imageFormatProperties);
    return result;
}

// Follows the Vulkan two-call rule. With null properties it returns the full count. Otherwise it
// copies min(*count, size): for 5 extensions and room for 3 it writes 3 and returns VK_INCOMPLETE;
// with room for 8 it writes 5 and returns VK_SUCCESS.
VkResult write_extensions(const std::vector<VkExtensionProperties>& extensions, uint32_t* count, VkExtensionProperties* properties) {
    if (properties == nullptr) {
        *count = uint32_t(extensions.size());
        return VK_SUCCESS;
    }
    const uint32_t written = std::min<uint32_t>(*count, uint32_t(extensions.size()));
    std::copy(extensions.begin(), extensions.begin() + written, properties);
    *count = written;
    return written < extensions.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice, const char* layerName,
                                                                  uint32_t* count, VkExtensionProperties* properties) {
    // The layer's own extension list is empty.
    if (layerName != nullptr && std::strcmp(layerName, kLayerName) == 0) return write_extensions({}, count, properties);
    InstanceData* data = find(gInstances, physicalDevice);
    // Another layer's extension list passes through unfiltered.
    if (layerName != nullptr) return data->EnumerateDeviceExtensionProperties(physicalDevice, layerName, count, properties);
    std::vector<VkExtensionProperties> below;
    VkResult result = VK_INCOMPLETE;
    // The list may grow between the two calls only in theory; ask again then.
    for (int attempt = 0; attempt < 4 && result == VK_INCOMPLETE; ++attempt) {
        // Each attempt asks for the count again. A VK_INCOMPLETE from the second call means the
        // list grew, which leads to another attempt. After four attempts a VK_INCOMPLETE result is
        // returned to the caller.
        uint32_t total = 0;
        result = data->EnumerateDeviceExtensionProperties(physicalDevice, nullptr, &total, nullptr);
        if (result != VK_SUCCESS) return result;
        below.resize(total);
        result = data->EnumerateDeviceExtensionProperties(physicalDevice, nullptr, &total, below.data());
        // Shrinks the vector to the number actually written.
        below.resize(total);
    }
    if (result != VK_SUCCESS) return result;
    // Hidden extensions are removed before the count is written, so the count a caller sees
    // matches the filtered list.
    below.erase(std::remove_if(below.begin(), below.end(),
                               [&](const VkExtensionProperties& p) { return data->profile.hides_extension(p.extensionName); }),
                below.end());
    return write_extensions(below, count, properties);
}

// Refuses in a fixed order: a hidden extension, then a hidden feature, then a fail-call of
// vkCreateDevice. Each refusal happens before the chain moves and before anything below sees the
// call.
VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* createInfo,
                                            const VkAllocationCallbacks* allocator, VkDevice* device) {
    InstanceData* instance = find(gInstances, physicalDevice);
    auto* link = find_link_info<VkLayerDeviceCreateInfo>(createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
    if (instance == nullptr || link == nullptr || link->u.pLayerInfo == nullptr) return VK_ERROR_INITIALIZATION_FAILED;

    // Refused as a driver without them refuses, with a line saying why.
    for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
        if (instance->profile.hides_extension(createInfo->ppEnabledExtensionNames[i])) {
            std::fprintf(stderr, "[vorn device limits] vkCreateDevice asks for %s, which the device does not offer\n",
                         createInfo->ppEnabledExtensionNames[i]);
            return VK_ERROR_EXTENSION_NOT_PRESENT;
        }
    }
    // This is given the layer's own GetPhysicalDeviceFeatures2, so the requested features are
    // checked against the filtered view. An empty string means every requested feature is offered.
    const std::string feature = unoffered_feature(physicalDevice, *createInfo, &GetPhysicalDeviceFeatures2);
    if (!feature.empty()) {
        std::fprintf(stderr, "[vorn device limits] vkCreateDevice asks for %s, which the device does not offer\n", feature.c_str());
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }

    VkResult refused = VK_SUCCESS;
    // A failure returns the profile's result without calling down, so no device exists and nothing
    // is registered.
    if (create_device_fails(instance->profile.calls, &refused)) return refused;

    PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    // As in CreateInstance, the chain moves on before calling down.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto nextCreateDevice = reinterpret_cast<PFN_vkCreateDevice>(gipa(instance->instance, "vkCreateDevice"));
    if (nextCreateDevice == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    VkResult result = nextCreateDevice(physicalDevice, createInfo, allocator, device);
    // The result from below is traced whether it succeeded or failed.
    trace_create_device(instance->profile.calls, result);
    if (result != VK_SUCCESS) return result;
    // The map owns this record until DestroyDevice takes it.
    auto* data = new DeviceData();
    data->GetDeviceProcAddr = gdpa;
    // Fetched through the next layer's resolver, so the destroy call goes straight down past this
    // layer.
    data->DestroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(gdpa(*device, "vkDestroyDevice"));
    // The other fault modules are set up before the record is published and before the call
    // faults, which wrap the others.
    track_device_faults(*device, gdpa, instance->profile);
    allocation_faults_device_created(physicalDevice, *device, gdpa);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gDevices[dispatch_key(*device)] = data;
    }
    // Failed calls go in front of what the layer's other faults make of them.
    call_faults_device_created(*device, instance->profile.calls, &device_function_below_calls);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    if (device == VK_NULL_HANDLE) return;
    // Teardown order: take the record, drop the call faults and then the other faults, destroy
    // below, and only then release the allocation faults' state for the device.
    std::unique_ptr<DeviceData> data(take(gDevices, device));
    call_faults_device_destroyed(device);
    forget_device_faults(device);
    if (data != nullptr) data->DestroyDevice(device, allocator);
    allocation_faults_device_destroyed(device);
}

// One name-to-function entry of the layer's own dispatch tables.
struct LayerFunction {
    const char* name;
    PFN_vkVoidFunction function;
};

#define VORN_FUNCTION(name, function) {name, reinterpret_cast<PFN_vkVoidFunction>(&function)}
// Core and KHR names map to the same function, so either spelling reaches the filter.
const LayerFunction kInstanceFunctions[] = {
    VORN_FUNCTION("vkGetInstanceProcAddr", GetInstanceProcAddr),
    VORN_FUNCTION("vkCreateInstance", CreateInstance),
    VORN_FUNCTION("vkDestroyInstance", DestroyInstance),
    VORN_FUNCTION("vkGetPhysicalDeviceProperties", GetPhysicalDeviceProperties),
    VORN_FUNCTION("vkGetPhysicalDeviceProperties2", GetPhysicalDeviceProperties2),
    VORN_FUNCTION("vkGetPhysicalDeviceProperties2KHR", GetPhysicalDeviceProperties2),
    VORN_FUNCTION("vkGetPhysicalDeviceFeatures", GetPhysicalDeviceFeatures),
    VORN_FUNCTION("vkGetPhysicalDeviceFeatures2", GetPhysicalDeviceFeatures2),
    VORN_FUNCTION("vkGetPhysicalDeviceFeatures2KHR", GetPhysicalDeviceFeatures2),
    VORN_FUNCTION("vkGetPhysicalDeviceImageFormatProperties", GetPhysicalDeviceImageFormatProperties),
    VORN_FUNCTION("vkGetPhysicalDeviceImageFormatProperties2", GetPhysicalDeviceImageFormatProperties2),
    VORN_FUNCTION("vkGetPhysicalDeviceImageFormatProperties2KHR", GetPhysicalDeviceImageFormatProperties2),
    VORN_FUNCTION("vkEnumerateDeviceExtensionProperties", EnumerateDeviceExtensionProperties),
    VORN_FUNCTION("vkCreateDevice", CreateDevice),
};
// Device-level functions the layer always takes over, whatever the profile.
const LayerFunction kDeviceFunctions[] = {
    VORN_FUNCTION("vkGetDeviceProcAddr", GetDeviceProcAddr),
    VORN_FUNCTION("vkDestroyDevice", DestroyDevice),
};
#undef VORN_FUNCTION

// A linear search by string compare, returning the first match or null.
template <size_t N>
PFN_vkVoidFunction find_function(const LayerFunction (&functions)[N], const char* name) {
    for (const LayerFunction& entry : functions)
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    return nullptr;
}

// Lookup order: the layer's own tables, then the allocation faults, which need no instance. After
// that, a null instance stops the lookup; otherwise the submission faults are tried, then the
// layer below.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name) {
    if (name == nullptr) return nullptr;
    if (PFN_vkVoidFunction function = find_function(kInstanceFunctions, name)) return function;
    if (PFN_vkVoidFunction function = find_function(kDeviceFunctions, name)) return function;
    if (PFN_vkVoidFunction function = allocation_fault_instance_function(name)) return function;
    if (PFN_vkVoidFunction function = allocation_fault_device_function(name)) return function;
    // With a null instance, only names the layer answers itself come back.
    if (instance == VK_NULL_HANDLE) return nullptr;
    if (PFN_vkVoidFunction function = submission_fault_instance_function(instance, name)) return function;
    InstanceData* data = find(gInstances, instance);
    return data == nullptr ? nullptr : data->GetInstanceProcAddr(instance, name);
}

// The layer's own table comes first, then the call faults, then everything below them.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    if (name == nullptr || device == VK_NULL_HANDLE) return nullptr;
    if (PFN_vkVoidFunction function = find_function(kDeviceFunctions, name)) return function;
    // The call faults are tried first so that their wrappers sit in front of the submission and
    // allocation faults.
    if (PFN_vkVoidFunction function = call_fault_device_function(device, name)) return function;
    return device_function_below_calls(device, name);
}

// This is the resolver given to the call faults. Because it skips them, a call-fault wrapper
// resolves to what lies beneath it and never to itself.
PFN_vkVoidFunction device_function_below_calls(VkDevice device, const char* name) {
    if (PFN_vkVoidFunction function = submission_fault_device_function(device, name)) return function;
    if (PFN_vkVoidFunction function = allocation_fault_device_function(name)) return function;
    DeviceData* data = find(gDevices, device);
    return data == nullptr ? nullptr : data->GetDeviceProcAddr(device, name);
}

// Physical-device functions the loader does not know itself go down unseen.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetPhysicalDeviceProcAddr(VkInstance instance, const char* name) {
    // The call passes down unchanged when the instance is known and the layer below has this
    // resolver.
    if (name == nullptr) return nullptr;
    InstanceData* data = find(gInstances, instance);
    if (data == nullptr || data->GetPhysicalDeviceProcAddr == nullptr) return nullptr;
    return data->GetPhysicalDeviceProcAddr(instance, name);
}

}  // namespace

}  // namespace vorn::limits_layer

extern "C" __attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* negotiation) {
    // Anything but the loader's negotiation struct is refused.
    if (negotiation == nullptr || negotiation->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
    // Loader interface version 2 is the minimum. The layer then answers 2 and hands over all three
    // resolvers.
    if (negotiation->loaderLayerInterfaceVersion < 2) return VK_ERROR_INITIALIZATION_FAILED;
    negotiation->loaderLayerInterfaceVersion = 2;
    negotiation->pfnGetInstanceProcAddr = &vorn::limits_layer::GetInstanceProcAddr;
    negotiation->pfnGetDeviceProcAddr = &vorn::limits_layer::GetDeviceProcAddr;
    negotiation->pfnGetPhysicalDeviceProcAddr = &vorn::limits_layer::GetPhysicalDeviceProcAddr;
    return VK_SUCCESS;
}
