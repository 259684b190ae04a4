/*
 * Injects faults into instances and devices. It can hide timestamps, and after a set number of
 * queue submissions it answers submits, waits, swapchain and presentation calls with
 * VK_ERROR_DEVICE_LOST. track_instance_faults and track_device_faults record each handle in one of
 * two global maps keyed by dispatch_key and guarded by one mutex; each record holds the profile
 * and the next layer's functions. The two *_function lookups hand out this file's intercepts only
 * when the profile asks for the fault and the next layer has the function, so each intercept calls
 * through without checking. A handle must be tracked before it reaches the intercepts and
 * forgotten when it is destroyed.
 */
#include "emulators/vulkan_limits_layer/submission_faults.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "emulators/layer_loader_links.h"

namespace vorn::limits_layer {

namespace {

using layer_links::dispatch_key;

// Per-instance record: the profile and the next layer's queue-family queries that the
// no-timestamps intercepts wrap.
struct FaultInstance {
    DeviceProfile profile;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties GetPhysicalDeviceQueueFamilyProperties = nullptr;
    // Set from the core name, or from the KHR name when the core one is absent.
    PFN_vkGetPhysicalDeviceQueueFamilyProperties2 GetPhysicalDeviceQueueFamilyProperties2 = nullptr;
};

// The next layer's functions the device faults pass through, null where it
// has none.
struct NextDeviceFunctions {
    PFN_vkQueueSubmit QueueSubmit = nullptr;
    PFN_vkQueueSubmit2 QueueSubmit2 = nullptr;
    PFN_vkQueueWaitIdle QueueWaitIdle = nullptr;
    PFN_vkDeviceWaitIdle DeviceWaitIdle = nullptr;
    PFN_vkQueueBindSparse QueueBindSparse = nullptr;
    PFN_vkGetFenceStatus GetFenceStatus = nullptr;
    PFN_vkWaitForFences WaitForFences = nullptr;
    PFN_vkGetEventStatus GetEventStatus = nullptr;
    PFN_vkGetQueryPoolResults GetQueryPoolResults = nullptr;
    PFN_vkGetSemaphoreCounterValue GetSemaphoreCounterValue = nullptr;
    PFN_vkWaitSemaphores WaitSemaphores = nullptr;
    PFN_vkCreateSwapchainKHR CreateSwapchainKHR = nullptr;
    PFN_vkCreateSharedSwapchainsKHR CreateSharedSwapchainsKHR = nullptr;
    PFN_vkAcquireNextImageKHR AcquireNextImageKHR = nullptr;
    PFN_vkAcquireNextImage2KHR AcquireNextImage2KHR = nullptr;
    PFN_vkQueuePresentKHR QueuePresentKHR = nullptr;
    PFN_vkGetSwapchainStatusKHR GetSwapchainStatusKHR = nullptr;
    PFN_vkWaitForPresentKHR WaitForPresentKHR = nullptr;
    PFN_vkGetSwapchainCounterEXT GetSwapchainCounterEXT = nullptr;
    PFN_vkGetRefreshCycleDurationGOOGLE GetRefreshCycleDurationGOOGLE = nullptr;
    PFN_vkGetPastPresentationTimingGOOGLE GetPastPresentationTimingGOOGLE = nullptr;
};

// Per-device record: submissions counts every vkQueueSubmit and vkQueueSubmit2 on any of the
// device's queues, and lost, once set, is never cleared.
struct FaultDevice {
    DeviceProfile profile;
    NextDeviceFunctions next;
    // Atomic because queues of one device may submit from several threads; ++ gives each
    // submission a distinct number.
    std::atomic<uint64_t> submissions{0};
    std::atomic<bool> lost{false};
};

// Guards both maps; find holds it only for the lookup, and forget_device_faults takes the record
// out under it before printing.
std::mutex gMutex;
std::unordered_map<void*, std::unique_ptr<FaultInstance>> gInstances;
std::unordered_map<void*, std::unique_ptr<FaultDevice>> gDevices;

// A queue or physical device is looked up by its dispatch_key in the same map as its device or
// instance; the result is null when nothing was tracked under that key.
template <class T>
T* find(std::unordered_map<void*, std::unique_ptr<T>>& map, const void* handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = map.find(dispatch_key(handle));
    return it == map.end() ? nullptr : it->second.get();
}

// Either a nonzero deviceLostAtSubmit or countSubmissions turns the submission intercepts on;
// counting alone never loses the device, since n starts at 1 and never equals 0.
bool fails_submissions(const DeviceProfile& profile) { return profile.deviceLostAtSubmit != 0 || profile.countSubmissions; }

// ---- no-timestamps ----

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice physicalDevice, uint32_t* count,
                                                                   VkQueueFamilyProperties* properties) {
    FaultInstance* instance = find(gInstances, physicalDevice);
    instance->GetPhysicalDeviceQueueFamilyProperties(physicalDevice, count, properties);
    // The call through fills in count first; a call with null properties only asks for the count
    // and leaves nothing to clear.
    if (properties == nullptr) return;
    // Zero valid bits tells the application that no queue family writes timestamps.
    for (uint32_t i = 0; i < *count; ++i) properties[i].timestampValidBits = 0;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties2(VkPhysicalDevice physicalDevice, uint32_t* count,
                                                                    VkQueueFamilyProperties2* properties) {
    FaultInstance* instance = find(gInstances, physicalDevice);
    instance->GetPhysicalDeviceQueueFamilyProperties2(physicalDevice, count, properties);
    if (properties == nullptr) return;
    // Same clearing for the 2 form, through its embedded VkQueueFamilyProperties.
    for (uint32_t i = 0; i < *count; ++i) properties[i].queueFamilyProperties.timestampValidBits = 0;
}

// ---- device-lost-at-submit ----

FaultDevice* device_of(const void* handle) { return find(gDevices, handle); }

// The submission that loses the device reaches no queue; what the queue was
// given before it is let finish, so that whatever the application destroys
// from now on is idle, as on a device that stopped.
bool loses_device(FaultDevice* device, VkQueue queue) {
    // Pre-increment numbers submissions from 1 and keeps counting after the loss. With
    // deviceLostAtSubmit 3, submissions 1 and 2 pass, 3 marks the device lost, and 4 onward are
    // refused.
    const uint64_t n = ++device->submissions;
    if (device->profile.countSubmissions) std::fprintf(stderr, "[vorn device limits] queue submission %" PRIu64 "\n", n);
    // Once the device is lost, every later submission is refused without reaching the next layer.
    if (device->lost.load()) return true;
    if (n != device->profile.deviceLostAtSubmit) return false;
    device->lost = true;
    std::fprintf(stderr, "[vorn device limits] queue submission %" PRIu64 " loses the device (VK_ERROR_DEVICE_LOST)\n", n);
    // Drains only the queue that made the losing submission, and only if the next layer has
    // vkQueueWaitIdle.
    if (device->next.QueueWaitIdle != nullptr) device->next.QueueWaitIdle(queue);
    return true;
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence) {
    FaultDevice* device = device_of(queue);
    // A refused submission returns before the next layer is called, so nothing it names is
    // submitted, its fence included.
    if (loses_device(device, queue)) return VK_ERROR_DEVICE_LOST;
    return device->next.QueueSubmit(queue, count, submits, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit2(VkQueue queue, uint32_t count, const VkSubmitInfo2* submits, VkFence fence) {
    FaultDevice* device = device_of(queue);
    if (loses_device(device, queue)) return VK_ERROR_DEVICE_LOST;
    return device->next.QueueSubmit2(queue, count, submits, fence);
}

// Idle waits still let the queues finish what they were given before the
// loss; they then report it.
VKAPI_ATTR VkResult VKAPI_CALL QueueWaitIdle(VkQueue queue) {
    FaultDevice* device = device_of(queue);
    // Waits first, then replaces the result with VK_ERROR_DEVICE_LOST once the device is marked
    // lost.
    const VkResult result = device->next.QueueWaitIdle(queue);
    return device->lost.load() ? VK_ERROR_DEVICE_LOST : result;
}

VKAPI_ATTR VkResult VKAPI_CALL DeviceWaitIdle(VkDevice handle) {
    FaultDevice* device = device_of(handle);
    const VkResult result = device->next.DeviceWaitIdle(handle);
    return device->lost.load() ? VK_ERROR_DEVICE_LOST : result;
}

// Everything else on a lost device reports the loss at once: what it would
// wait for or read was never done.
#define VORN_LOST_OR_NEXT(Name, Params, handle, Args)            \
    VKAPI_ATTR VkResult VKAPI_CALL Name Params {                 \
        FaultDevice* device = device_of(handle);                 \
        if (device->lost.load()) return VK_ERROR_DEVICE_LOST;    \
        return device->next.Name Args;                           \
    }
// Each expansion defines an intercept with the Vulkan function's own name and parameters. Once the
// device is lost it returns VK_ERROR_DEVICE_LOST without calling the next layer; before that it
// forwards the call unchanged.
VORN_LOST_OR_NEXT(QueueBindSparse, (VkQueue queue, uint32_t count, const VkBindSparseInfo* infos, VkFence fence), queue,
                  (queue, count, infos, fence))
VORN_LOST_OR_NEXT(GetFenceStatus, (VkDevice d, VkFence fence), d, (d, fence))
VORN_LOST_OR_NEXT(WaitForFences, (VkDevice d, uint32_t count, const VkFence* fences, VkBool32 all, uint64_t timeout), d,
                  (d, count, fences, all, timeout))
VORN_LOST_OR_NEXT(GetEventStatus, (VkDevice d, VkEvent event), d, (d, event))
VORN_LOST_OR_NEXT(GetQueryPoolResults,
                  (VkDevice d, VkQueryPool pool, uint32_t first, uint32_t count, size_t size, void* data, VkDeviceSize stride,
                   VkQueryResultFlags flags),
                  d, (d, pool, first, count, size, data, stride, flags))
VORN_LOST_OR_NEXT(GetSemaphoreCounterValue, (VkDevice d, VkSemaphore semaphore, uint64_t* value), d, (d, semaphore, value))
VORN_LOST_OR_NEXT(WaitSemaphores, (VkDevice d, const VkSemaphoreWaitInfo* info, uint64_t timeout), d, (d, info, timeout))
VORN_LOST_OR_NEXT(CreateSwapchainKHR,
                  (VkDevice d, const VkSwapchainCreateInfoKHR* info, const VkAllocationCallbacks* allocator, VkSwapchainKHR* swapchain),
                  d, (d, info, allocator, swapchain))
VORN_LOST_OR_NEXT(CreateSharedSwapchainsKHR,
                  (VkDevice d, uint32_t count, const VkSwapchainCreateInfoKHR* infos, const VkAllocationCallbacks* allocator,
                   VkSwapchainKHR* swapchains),
                  d, (d, count, infos, allocator, swapchains))
VORN_LOST_OR_NEXT(AcquireNextImageKHR,
                  (VkDevice d, VkSwapchainKHR swapchain, uint64_t timeout, VkSemaphore semaphore, VkFence fence, uint32_t* index), d,
                  (d, swapchain, timeout, semaphore, fence, index))
VORN_LOST_OR_NEXT(AcquireNextImage2KHR, (VkDevice d, const VkAcquireNextImageInfoKHR* info, uint32_t* index), d, (d, info, index))
VORN_LOST_OR_NEXT(QueuePresentKHR, (VkQueue queue, const VkPresentInfoKHR* info), queue, (queue, info))
VORN_LOST_OR_NEXT(GetSwapchainStatusKHR, (VkDevice d, VkSwapchainKHR swapchain), d, (d, swapchain))
VORN_LOST_OR_NEXT(WaitForPresentKHR, (VkDevice d, VkSwapchainKHR swapchain, uint64_t id, uint64_t timeout), d,
                  (d, swapchain, id, timeout))
VORN_LOST_OR_NEXT(GetSwapchainCounterEXT,
                  (VkDevice d, VkSwapchainKHR swapchain, VkSurfaceCounterFlagBitsEXT counter, uint64_t* value), d,
                  (d, swapchain, counter, value))
VORN_LOST_OR_NEXT(GetRefreshCycleDurationGOOGLE, (VkDevice d, VkSwapchainKHR swapchain, VkRefreshCycleDurationGOOGLE* duration),
                  d, (d, swapchain, duration))
VORN_LOST_OR_NEXT(GetPastPresentationTimingGOOGLE,
                  (VkDevice d, VkSwapchainKHR swapchain, uint32_t* count, VkPastPresentationTimingGOOGLE* timings), d,
                  (d, swapchain, count, timings))
#undef VORN_LOST_OR_NEXT

// Each name the layer answers, with its own function and the next layer's
// one of that name; aliases follow the name they alias.
struct DeviceFunction {
    // The Vulkan name, possibly an alias, that the device lookup is asked for.
    const char* name;
    PFN_vkVoidFunction function;
    // Reads the NextDeviceFunctions member for this name, which lets track_device_faults and
    // submission_fault_device_function test it without switching on the name.
    PFN_vkVoidFunction (*next)(const NextDeviceFunctions&);
    // Stores a looked-up pointer into that member, cast to the member's own type.
    void (*set_next)(NextDeviceFunctions&, PFN_vkVoidFunction);
};

// One Member names both this file's intercept and the NextDeviceFunctions field, so the two stay
// paired.
#define VORN_DEVICE_FUNCTION(name, Member)                                                     \
    {name, reinterpret_cast<PFN_vkVoidFunction>(&Member),                                      \
     [](const NextDeviceFunctions& n) { return reinterpret_cast<PFN_vkVoidFunction>(n.Member); }, \
     [](NextDeviceFunctions& n, PFN_vkVoidFunction f) { n.Member = reinterpret_cast<decltype(n.Member)>(f); }}
// Each alias comes right after the name it aliases: track_device_faults looks up vkQueueSubmit2
// first and asks for vkQueueSubmit2KHR only when that lookup gave null.
const DeviceFunction kDeviceFunctions[] = {
    VORN_DEVICE_FUNCTION("vkQueueSubmit", QueueSubmit),
    VORN_DEVICE_FUNCTION("vkQueueSubmit2", QueueSubmit2),
    VORN_DEVICE_FUNCTION("vkQueueSubmit2KHR", QueueSubmit2),
    VORN_DEVICE_FUNCTION("vkQueueWaitIdle", QueueWaitIdle),
    VORN_DEVICE_FUNCTION("vkDeviceWaitIdle", DeviceWaitIdle),
    VORN_DEVICE_FUNCTION("vkQueueBindSparse", QueueBindSparse),
    VORN_DEVICE_FUNCTION("vkGetFenceStatus", GetFenceStatus),
    VORN_DEVICE_FUNCTION("vkWaitForFences", WaitForFences),
    VORN_DEVICE_FUNCTION("vkGetEventStatus", GetEventStatus),
    VORN_DEVICE_FUNCTION("vkGetQueryPoolResults", GetQueryPoolResults),
    VORN_DEVICE_FUNCTION("vkGetSemaphoreCounterValue", GetSemaphoreCounterValue),
    VORN_DEVICE_FUNCTION("vkGetSemaphoreCounterValueKHR", GetSemaphoreCounterValue),
    VORN_DEVICE_FUNCTION("vkWaitSemaphores", WaitSemaphores),
    VORN_DEVICE_FUNCTION("vkWaitSemaphoresKHR", WaitSemaphores),
    VORN_DEVICE_FUNCTION("vkCreateSwapchainKHR", CreateSwapchainKHR),
    VORN_DEVICE_FUNCTION("vkCreateSharedSwapchainsKHR", CreateSharedSwapchainsKHR),
    VORN_DEVICE_FUNCTION("vkAcquireNextImageKHR", AcquireNextImageKHR),
    VORN_DEVICE_FUNCTION("vkAcquireNextImage2KHR", AcquireNextImage2KHR),
    VORN_DEVICE_FUNCTION("vkQueuePresentKHR", QueuePresentKHR),
    VORN_DEVICE_FUNCTION("vkGetSwapchainStatusKHR", GetSwapchainStatusKHR),
    VORN_DEVICE_FUNCTION("vkWaitForPresentKHR", WaitForPresentKHR),
    VORN_DEVICE_FUNCTION("vkGetSwapchainCounterEXT", GetSwapchainCounterEXT),
    VORN_DEVICE_FUNCTION("vkGetRefreshCycleDurationGOOGLE", GetRefreshCycleDurationGOOGLE),
    VORN_DEVICE_FUNCTION("vkGetPastPresentationTimingGOOGLE", GetPastPresentationTimingGOOGLE),
};
#undef VORN_DEVICE_FUNCTION

}  // namespace

PFN_vkVoidFunction submission_fault_instance_function(VkInstance handle, const char* name) {
    // A null instance handle gives no intercept.
    FaultInstance* instance = handle != VK_NULL_HANDLE ? find(gInstances, handle) : nullptr;
    // Null means the layer offers nothing of its own for this name, which is also the answer when
    // noTimestamps is off.
    if (instance == nullptr || !instance->profile.noTimestamps) return nullptr;
    // An intercept is handed out only when the next layer's function was found, since the
    // intercept calls it unconditionally.
    if (std::strcmp(name, "vkGetPhysicalDeviceQueueFamilyProperties") == 0 && instance->GetPhysicalDeviceQueueFamilyProperties != nullptr)
        return reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceQueueFamilyProperties);
    if ((std::strcmp(name, "vkGetPhysicalDeviceQueueFamilyProperties2") == 0 ||
         std::strcmp(name, "vkGetPhysicalDeviceQueueFamilyProperties2KHR") == 0) &&
        instance->GetPhysicalDeviceQueueFamilyProperties2 != nullptr)
        return reinterpret_cast<PFN_vkVoidFunction>(&GetPhysicalDeviceQueueFamilyProperties2);
    return nullptr;
}

PFN_vkVoidFunction submission_fault_device_function(VkDevice handle, const char* name) {
    FaultDevice* device = find(gDevices, handle);
    // Without a submission fault, this lookup returns null for every name.
    if (device == nullptr || !fails_submissions(device->profile)) return nullptr;
    for (const DeviceFunction& entry : kDeviceFunctions)
        if (std::strcmp(entry.name, name) == 0) return entry.next(device->next) != nullptr ? entry.function : nullptr;
    return nullptr;
}

// Both queue-family queries are resolved once here; the KHR name stands in when the core 2 query
// is absent.
void track_instance_faults(VkInstance handle, PFN_vkGetInstanceProcAddr next, const DeviceProfile& profile) {
    auto instance = std::make_unique<FaultInstance>();
    instance->profile = profile;
    instance->GetPhysicalDeviceQueueFamilyProperties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(next(handle, "vkGetPhysicalDeviceQueueFamilyProperties"));
    PFN_vkVoidFunction properties2 = next(handle, "vkGetPhysicalDeviceQueueFamilyProperties2");
    if (properties2 == nullptr) properties2 = next(handle, "vkGetPhysicalDeviceQueueFamilyProperties2KHR");
    instance->GetPhysicalDeviceQueueFamilyProperties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>(properties2);
    // The lock is taken only for the insertion; tracking the same handle again replaces the older
    // record.
    std::lock_guard<std::mutex> lock(gMutex);
    gInstances[dispatch_key(handle)] = std::move(instance);
}

void forget_instance_faults(VkInstance handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    gInstances.erase(dispatch_key(handle));
}

void track_device_faults(VkDevice handle, PFN_vkGetDeviceProcAddr gdpa, const DeviceProfile& profile) {
    auto device = std::make_unique<FaultDevice>();
    device->profile = profile;
    // An alias is asked for only where the layer below lacks the name before it.
    for (const DeviceFunction& entry : kDeviceFunctions)
        if (entry.next(device->next) == nullptr) entry.set_next(device->next, gdpa(handle, entry.name));
    // The record is inserted only after every next function is set, so find never returns a
    // half-filled record.
    std::lock_guard<std::mutex> lock(gMutex);
    gDevices[dispatch_key(handle)] = std::move(device);
}

// The record is moved out under the lock and destroyed when this function returns; the total is
// printed after the lock is released.
void forget_device_faults(VkDevice handle) {
    std::unique_ptr<FaultDevice> device;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = gDevices.find(dispatch_key(handle));
        if (it == gDevices.end()) return;
        device = std::move(it->second);
        gDevices.erase(it);
    }
    if (device->profile.countSubmissions)
        std::fprintf(stderr, "[vorn device limits] the device was given %" PRIu64 " queue submissions\n", device->submissions.load());
}

// Pairs with the queue-family intercepts: the device-wide flag is cleared here, while
// timestampValidBits is zeroed per queue family.
void hide_timestamps(const DeviceProfile& profile, VkPhysicalDeviceLimits* limits) {
    if (profile.noTimestamps) limits->timestampComputeAndGraphics = VK_FALSE;
}

}  // namespace vorn::limits_layer
