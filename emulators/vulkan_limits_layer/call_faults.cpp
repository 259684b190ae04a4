/*
 * Fails chosen calls of the listed device commands, picked by call number. The X-macro list
 * generates the EntryPoint indices and the kEntryPoints table of names, default errors and Hook
 * functions, so all of these stay in the same order. When a device is created with a non-empty
 * call profile, its next-layer functions are resolved per entry point and stored under its
 * dispatch key. call_fault_device_function then hands out the Hook for each entry point that
 * resolved. vkCreateDevice has no Hook and is counted separately through create_device_fails and
 * trace_create_device.
 */
#include "emulators/vulkan_limits_layer/call_faults.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "emulators/layer_loader_links.h"

namespace vorn::limits_layer {

namespace {

using layer_links::dispatch_key;

// The device commands the layer fails, each with the first error the
// Vulkan specification lists for it.
#define VORN_CALL_FAULT_ENTRY_POINTS(X)                                   \
    X(vkAcquireNextImageKHR, VK_ERROR_OUT_OF_HOST_MEMORY)                 \
    X(vkAllocateCommandBuffers, VK_ERROR_OUT_OF_HOST_MEMORY)              \
    X(vkAllocateDescriptorSets, VK_ERROR_OUT_OF_HOST_MEMORY)              \
    X(vkAllocateMemory, VK_ERROR_OUT_OF_HOST_MEMORY)                      \
    X(vkBeginCommandBuffer, VK_ERROR_OUT_OF_HOST_MEMORY)                  \
    X(vkBindBufferMemory, VK_ERROR_OUT_OF_HOST_MEMORY)                    \
    X(vkBindImageMemory, VK_ERROR_OUT_OF_HOST_MEMORY)                     \
    X(vkBindVideoSessionMemoryKHR, VK_ERROR_OUT_OF_HOST_MEMORY)           \
    X(vkCreateAccelerationStructureKHR, VK_ERROR_OUT_OF_HOST_MEMORY)      \
    X(vkCreateBuffer, VK_ERROR_OUT_OF_HOST_MEMORY)                        \
    X(vkCreateCommandPool, VK_ERROR_OUT_OF_HOST_MEMORY)                   \
    X(vkCreateComputePipelines, VK_ERROR_OUT_OF_HOST_MEMORY)              \
    X(vkCreateDescriptorPool, VK_ERROR_OUT_OF_HOST_MEMORY)                \
    X(vkCreateDescriptorSetLayout, VK_ERROR_OUT_OF_HOST_MEMORY)           \
    X(vkCreateFence, VK_ERROR_OUT_OF_HOST_MEMORY)                         \
    X(vkCreateFramebuffer, VK_ERROR_OUT_OF_HOST_MEMORY)                   \
    X(vkCreateGraphicsPipelines, VK_ERROR_OUT_OF_HOST_MEMORY)             \
    X(vkCreateImage, VK_ERROR_OUT_OF_HOST_MEMORY)                         \
    X(vkCreateImageView, VK_ERROR_OUT_OF_HOST_MEMORY)                     \
    X(vkCreatePipelineLayout, VK_ERROR_OUT_OF_HOST_MEMORY)                \
    X(vkCreateQueryPool, VK_ERROR_OUT_OF_HOST_MEMORY)                     \
    X(vkCreateRayTracingPipelinesKHR, VK_ERROR_OUT_OF_HOST_MEMORY)        \
    X(vkCreateRenderPass, VK_ERROR_OUT_OF_HOST_MEMORY)                    \
    X(vkCreateSampler, VK_ERROR_OUT_OF_HOST_MEMORY)                       \
    X(vkCreateSemaphore, VK_ERROR_OUT_OF_HOST_MEMORY)                     \
    X(vkCreateShaderModule, VK_ERROR_OUT_OF_HOST_MEMORY)                  \
    X(vkCreateSwapchainKHR, VK_ERROR_OUT_OF_HOST_MEMORY)                  \
    X(vkCreateVideoSessionKHR, VK_ERROR_OUT_OF_HOST_MEMORY)               \
    X(vkCreateVideoSessionParametersKHR, VK_ERROR_OUT_OF_HOST_MEMORY)     \
    X(vkEndCommandBuffer, VK_ERROR_OUT_OF_HOST_MEMORY)                    \
    X(vkGetMemoryFdKHR, VK_ERROR_TOO_MANY_OBJECTS)                        \
    X(vkGetQueryPoolResults, VK_ERROR_OUT_OF_HOST_MEMORY)                 \
    X(vkGetRayTracingShaderGroupHandlesKHR, VK_ERROR_OUT_OF_HOST_MEMORY)  \
    X(vkGetSwapchainImagesKHR, VK_ERROR_OUT_OF_HOST_MEMORY)               \
    X(vkMapMemory, VK_ERROR_OUT_OF_HOST_MEMORY)                           \
    X(vkQueuePresentKHR, VK_ERROR_OUT_OF_HOST_MEMORY)                     \
    X(vkQueueSubmit, VK_ERROR_OUT_OF_HOST_MEMORY)                         \
    X(vkQueueSubmit2, VK_ERROR_OUT_OF_HOST_MEMORY)                        \
    X(vkQueueWaitIdle, VK_ERROR_OUT_OF_HOST_MEMORY)                       \
    X(vkResetCommandBuffer, VK_ERROR_OUT_OF_DEVICE_MEMORY)                \
    X(vkResetFences, VK_ERROR_OUT_OF_DEVICE_MEMORY)                       \
    X(vkUpdateVideoSessionParametersKHR, VK_ERROR_OUT_OF_HOST_MEMORY)     \
    X(vkWaitForFences, VK_ERROR_OUT_OF_HOST_MEMORY)

// One index per listed command, in list order; kEntryPointCount is the number of commands.
enum EntryPoint : uint32_t {
#define VORN_ENTRY_INDEX(name, error) k_##name,
    VORN_CALL_FAULT_ENTRY_POINTS(VORN_ENTRY_INDEX)
#undef VORN_ENTRY_INDEX
    kEntryPointCount
};

// A device's profile and the next layer's function for each index, which stays null where the
// resolver found none.
struct CallDevice {
    CallProfile profile;
    PFN_vkVoidFunction next[kEntryPointCount] = {};
};

std::mutex gMutex;
std::unordered_map<void*, std::unique_ptr<CallDevice>> gDevices;
// The process's calls of each entry point so far; vkCreateDevice's apart.
std::atomic<uint64_t> gCalls[kEntryPointCount];
std::atomic<uint64_t> gCreateDeviceCalls{0};

// Returns null for a handle with no record.
CallDevice* device_of(const void* handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gDevices.find(dispatch_key(handle));
    return it == gDevices.end() ? nullptr : it->second.get();
}

struct ResultName {
    VkResult result;
    const char* name;
};
#define VORN_RESULT(name) {name, #name}
// Names used both to print results and to read the optional RESULT of fail-call.
const ResultName kErrors[] = {
    VORN_RESULT(VK_ERROR_OUT_OF_HOST_MEMORY),
    VORN_RESULT(VK_ERROR_OUT_OF_DEVICE_MEMORY),
    VORN_RESULT(VK_ERROR_INITIALIZATION_FAILED),
    VORN_RESULT(VK_ERROR_DEVICE_LOST),
    VORN_RESULT(VK_ERROR_MEMORY_MAP_FAILED),
    VORN_RESULT(VK_ERROR_LAYER_NOT_PRESENT),
    VORN_RESULT(VK_ERROR_EXTENSION_NOT_PRESENT),
    VORN_RESULT(VK_ERROR_FEATURE_NOT_PRESENT),
    VORN_RESULT(VK_ERROR_TOO_MANY_OBJECTS),
    VORN_RESULT(VK_ERROR_FORMAT_NOT_SUPPORTED),
    VORN_RESULT(VK_ERROR_FRAGMENTED_POOL),
    VORN_RESULT(VK_ERROR_UNKNOWN),
    VORN_RESULT(VK_ERROR_OUT_OF_POOL_MEMORY),
    VORN_RESULT(VK_ERROR_INVALID_EXTERNAL_HANDLE),
    VORN_RESULT(VK_ERROR_FRAGMENTATION),
    VORN_RESULT(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS),
    VORN_RESULT(VK_ERROR_SURFACE_LOST_KHR),
    VORN_RESULT(VK_ERROR_OUT_OF_DATE_KHR),
    VORN_RESULT(VK_ERROR_INVALID_SHADER_NV),
    VORN_RESULT(VK_ERROR_COMPRESSION_EXHAUSTED_EXT),
    VORN_RESULT(VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR),
    VORN_RESULT(VK_ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR),
    VORN_RESULT(VK_ERROR_NOT_PERMITTED_KHR),
};
#undef VORN_RESULT

// Any value not in kErrors prints as "another VkResult".
const char* result_name(VkResult result) {
    if (result == VK_SUCCESS) return "VK_SUCCESS";
    for (const ResultName& entry : kErrors)
        if (entry.result == result) return entry.name;
    return "another VkResult";
}

struct EntryPointInfo {
    const char* name;
    VkResult error;
    PFN_vkVoidFunction hook;
};
// Declared ahead because Hook reads it and its initializer takes Hook's address.
extern const EntryPointInfo kEntryPoints[kEntryPointCount];

// True, with the result, when this call of the entry point (counted now)
// is the one the profile fails; number is the call's.
bool fails(const CallProfile& profile, const char* name, std::atomic<uint64_t>& calls, uint64_t* number, VkResult* result) {
    *number = ++calls;
    for (const CallFault& fault : profile.faults) {
        if (fault.call != *number || fault.entryPoint != name) continue;
        *result = VkResult(fault.result);
        std::fprintf(stderr, "[vorn device limits] call %" PRIu64 " of %s fails with %s\n", *number, name, result_name(*result));
        return true;
    }
    return false;
}

void trace(const CallProfile& profile, const char* name, uint64_t number, VkResult result) {
    if (profile.trace) std::fprintf(stderr, "[vorn device limits] call %s %" PRIu64 " %s\n", name, number, result_name(result));
}

// One entry point's function: its call is counted, failed where the profile
// says, passed down otherwise. Its first parameter is the device, or a queue
// or command buffer of it.
template <uint32_t Index, class Function>
struct Hook;
// Splits a PFN type into its first parameter and the rest. Only a VkResult-returning signature
// matches, so every listed command must return VkResult.
template <uint32_t Index, class First, class... Rest>
struct Hook<Index, VkResult(VKAPI_PTR*)(First, Rest...)> {
    static VKAPI_ATTR VkResult VKAPI_CALL call(First first, Rest... rest) {
        CallDevice* device = device_of(first);
        const char* name = kEntryPoints[Index].name;
        uint64_t number = 0;
        VkResult result = VK_SUCCESS;
        // A failed call never reaches the next layer. The result is traced either way.
        if (!fails(device->profile, name, gCalls[Index], &number, &result)) {
            using Next = VkResult(VKAPI_PTR*)(First, Rest...);
            result = reinterpret_cast<Next>(device->next[Index])(first, rest...);
        }
        trace(device->profile, name, number, result);
        return result;
    }
};

// Built from the same list as EntryPoint, so kEntryPoints[k_name] always describes that name.
const EntryPointInfo kEntryPoints[kEntryPointCount] = {
#define VORN_ENTRY_INFO(name, error) {#name, error, reinterpret_cast<PFN_vkVoidFunction>(&Hook<k_##name, PFN_##name>::call)},
    VORN_CALL_FAULT_ENTRY_POINTS(VORN_ENTRY_INFO)
#undef VORN_ENTRY_INFO
};

// A linear search by exact name; returns -1 for a command that is not listed.
int32_t entry_point_index(const char* name) {
    for (uint32_t i = 0; i < kEntryPointCount; ++i)
        if (std::strcmp(kEntryPoints[i].name, name) == 0) return int32_t(i);
    return -1;
}

}  // namespace

// vkCreateDevice is not in the list, so it is checked by name first. VK_SUCCESS means the name
// cannot be failed, which parse_call_profile uses to reject it.
VkResult default_call_fault(const char* entryPoint) {
    if (std::strcmp(entryPoint, "vkCreateDevice") == 0) return VK_ERROR_OUT_OF_HOST_MEMORY;
    const int32_t index = entry_point_index(entryPoint);
    return index < 0 ? VK_SUCCESS : kEntryPoints[index].error;
}

bool parse_call_profile(const std::string& name, CallProfile* profile) {
    if (name == "trace-calls") {
        profile->trace = true;
        return true;
    }
    const std::string prefix = "fail-call=";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    // NAME:K or NAME:K:RESULT
    const std::string value = name.substr(prefix.size());
    // "vkQueueSubmit:5" gives call 5 with the default error.
    // "vkResetFences:2:VK_ERROR_DEVICE_LOST" gives call 2 failing with VK_ERROR_DEVICE_LOST.
    const size_t first = value.find(':');
    if (first == std::string::npos) return false;
    const size_t second = value.find(':', first + 1);
    CallFault fault;
    fault.entryPoint = value.substr(0, first);
    const VkResult error = default_call_fault(fault.entryPoint.c_str());
    if (error == VK_SUCCESS) return false;
    // The count is the text between the two colons, or everything after the first colon when there
    // is no second one.
    const std::string count = value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (!parse_count(count, &fault.call)) return false;
    fault.result = error;
    if (second != std::string::npos) {
        const std::string result = value.substr(second + 1);
        bool known = false;
        // An unknown result name rejects the option; an entry point may be given any listed error,
        // not only its default.
        for (const ResultName& entry : kErrors) {
            if (result == entry.name) {
                fault.result = entry.result;
                known = true;
            }
        }
        if (!known) return false;
    }
    profile->faults.push_back(fault);
    return true;
}

// Counts this vkCreateDevice. It traces only when the call is failed; a call that goes on is
// traced later by trace_create_device.
bool create_device_fails(const CallProfile& profile, VkResult* result) {
    uint64_t number = 0;
    if (!fails(profile, "vkCreateDevice", gCreateDeviceCalls, &number, result)) return false;
    trace(profile, "vkCreateDevice", number, *result);
    return true;
}

void trace_create_device(const CallProfile& profile, VkResult result) {
    // Reports the number of the latest vkCreateDevice counted, with the driver's result.
    trace(profile, "vkCreateDevice", gCreateDeviceCalls.load(), result);
}

void call_faults_device_created(VkDevice handle, const CallProfile& profile, CallResolver resolve) {
    // A device with nothing in its profile gets no record, so call_fault_device_function hands out
    // no hooks for it.
    if (!profile.any()) return;
    auto device = std::make_unique<CallDevice>();
    device->profile = profile;
    // Stores the resolver's answer for every listed command, null included.
    for (uint32_t i = 0; i < kEntryPointCount; ++i) device->next[i] = resolve(handle, kEntryPoints[i].name);
    std::lock_guard<std::mutex> lock(gMutex);
    gDevices[dispatch_key(handle)] = std::move(device);
}

void call_faults_device_destroyed(VkDevice handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDevices.erase(dispatch_key(handle));
}

// Returns the hook only when the command is listed, the device has a record, and the next layer
// resolved that command; otherwise it returns null.
PFN_vkVoidFunction call_fault_device_function(VkDevice handle, const char* name) {
    const int32_t index = entry_point_index(name);
    if (index < 0) return nullptr;
    CallDevice* device = device_of(handle);
    if (device == nullptr || device->next[index] == nullptr) return nullptr;
    return kEntryPoints[index].hook;
}

}  // namespace vorn::limits_layer
