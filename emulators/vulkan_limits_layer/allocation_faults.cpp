/*
 * Intercepts the physical-device memory queries, vkAllocateMemory and vkFreeMemory to apply an
 * AllocationProfile. Instance creation stores the profile and the next layer's query functions.
 * Device creation stores a copy of the profile, the driver's memory properties and the allocation
 * count to enforce, keyed by dispatch key. AllocateMemory gives each call a process-wide number
 * and checks refusal under gMutex. On success it records the allocation in the device's live map
 * and adds its size to gHeapBytes. FreeMemory and device destruction subtract that size again.
 */
#include "emulators/vulkan_limits_layer/allocation_faults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "emulators/layer_loader_links.h"
#include "emulators/vulkan_limits_layer/profile_limits.h"

namespace vorn::limits_layer {

namespace {

using layer_links::dispatch_key;

// One per instance: the profile that was parsed for it and the next layer's query functions that
// the hooks call before limiting.
struct InstanceMemory {
    DeviceProfile profile;
    PFN_vkGetPhysicalDeviceProperties GetPhysicalDeviceProperties = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties GetPhysicalDeviceMemoryProperties = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties2 GetPhysicalDeviceMemoryProperties2 = nullptr;
};

// The size and heap that were charged, so that a free subtracts exactly what the allocation added.
struct Allocation {
    VkDeviceSize size;
    uint32_t heap;
};

struct DeviceMemory {
    AllocationProfile allocation;
    PFN_vkAllocateMemory AllocateMemory = nullptr;
    PFN_vkFreeMemory FreeMemory = nullptr;
    // The driver's unlimited properties. They map a memory type index to its heap, and refusal
    // takes a heap's size from them.
    VkPhysicalDeviceMemoryProperties memory = {};
    // The count the device reports: allocations past it are refused.
    uint32_t maxAllocations = 0;
    // Its size is the device's live allocation count, which refusal compares against
    // maxAllocations.
    std::unordered_map<VkDeviceMemory, Allocation> live;
};

// Guards both maps, every device's live map and gHeapBytes. gAllocationCalls is atomic and is
// incremented outside it.
std::mutex gMutex;
std::unordered_map<void*, std::unique_ptr<InstanceMemory>> gInstances;
std::unordered_map<void*, std::unique_ptr<DeviceMemory>> gDevices;
// The process's vkAllocateMemory calls so far, and the bytes each heap holds
// across every device.
std::atomic<uint64_t> gAllocationCalls{0};
VkDeviceSize gHeapBytes[VK_MAX_MEMORY_HEAPS] = {};

// Looks up by dispatch key and returns null for an unregistered handle. The pointer is used after
// the lock is released.
template <class T>
T* find(std::unordered_map<void*, std::unique_ptr<T>>& map, const void* handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = map.find(dispatch_key(handle));
    return it == map.end() ? nullptr : it->second.get();
}

// "256MiB", "1G", "65536": bytes, or 0 for a text that is none.
uint64_t parse_size(const std::string& text) {
    // Requiring a leading digit rejects the leading whitespace and the '+' or '-' sign that
    // strtoull would otherwise accept.
    if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return 0;
    // Whatever follows the digits is the unit. For "256MiB" the value is 256 and the unit "MiB"
    // gives a scale of 2^20, so the result is 268435456. A text of "0" also yields 0, which
    // callers read as invalid.
    const std::string unit(end);
    uint64_t scale = 1;
    if (unit == "K" || unit == "KiB")
        scale = uint64_t(1) << 10;
    else if (unit == "M" || unit == "MiB")
        scale = uint64_t(1) << 20;
    else if (unit == "G" || unit == "GiB")
        scale = uint64_t(1) << 30;
    else if (!unit.empty())
        return 0;
    // A product that would overflow 64 bits is treated as invalid and returns 0.
    if (value > UINT64_MAX / scale) return 0;
    return uint64_t(value) * scale;
}

// An index at or past memoryHeapCount counts as not device-local.
bool device_local(const VkPhysicalDeviceMemoryProperties& memory, uint32_t heap) {
    return heap < memory.memoryHeapCount && (memory.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
}

// Only shrinks heaps. With a 2G limit, an 8 GiB device-local heap reports 2 GiB, a 1 GiB one keeps
// 1 GiB, and host heaps are untouched. A limit of 0 means no limit.
void limit_heaps(const AllocationProfile& allocation, VkPhysicalDeviceMemoryProperties* memory) {
    if (allocation.deviceLocalHeap == 0) return;
    for (uint32_t heap = 0; heap < memory->memoryHeapCount && heap < VK_MAX_MEMORY_HEAPS; ++heap)
        if (device_local(*memory, heap)) memory->memoryHeaps[heap].size = std::min(memory->memoryHeaps[heap].size, allocation.deviceLocalHeap);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties(VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties* memory) {
    InstanceMemory* data = find(gInstances, physicalDevice);
    data->GetPhysicalDeviceMemoryProperties(physicalDevice, memory);
    limit_heaps(data->profile.allocation, memory);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties2(VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties2* memory) {
    InstanceMemory* data = find(gInstances, physicalDevice);
    data->GetPhysicalDeviceMemoryProperties2(physicalDevice, memory);
    // The driver's values, kept before limiting so that the budget loop walks the driver's heap
    // count and flags.
    const VkPhysicalDeviceMemoryProperties driver = memory->memoryProperties;
    limit_heaps(data->profile.allocation, &memory->memoryProperties);
    if (data->profile.allocation.deviceLocalHeap == 0) return;
    // The budget of a smaller heap: within its size, of which the process
    // uses what it allocated from it.
    for (auto* item = static_cast<VkBaseOutStructure*>(memory->pNext); item != nullptr; item = item->pNext) {
        if (item->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT) continue;
        auto* budget = reinterpret_cast<VkPhysicalDeviceMemoryBudgetPropertiesEXT*>(item);
        std::lock_guard<std::mutex> lock(gMutex);
        for (uint32_t heap = 0; heap < driver.memoryHeapCount && heap < VK_MAX_MEMORY_HEAPS; ++heap) {
            if (!device_local(driver, heap)) continue;
            // The budget is capped by the limited heap size; for example, a 6 GiB driver budget
            // under a 2G limit becomes 2 GiB. Usage is replaced by the bytes this layer counted
            // for that heap across all devices, not by the driver's figure.
            budget->heapBudget[heap] = std::min(budget->heapBudget[heap], memory->memoryProperties.memoryHeaps[heap].size);
            budget->heapUsage[heap] = gHeapBytes[heap];
        }
    }
}

// Why the allocation is refused, written into reason, with the result a
// driver gives; VK_SUCCESS when it goes down. Called under the mutex.
VkResult refusal(DeviceMemory& device, uint64_t call, const VkMemoryAllocateInfo& info, char* reason, size_t size) {
    const AllocationProfile& allocation = device.allocation;
    // Call numbers start at 1 and never repeat, so a failAllocation of 0 never matches and any
    // other value matches at most once.
    if (allocation.failAllocation == call) {
        std::snprintf(reason, size, "fails as fail-allocation=%" PRIu64 " asks", call);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // With maxAllocations 4096 and 4096 allocations live, the 4097th is refused; a free makes room
    // again.
    if (device.maxAllocations != 0 && device.live.size() >= device.maxAllocations) {
        std::snprintf(reason, size, "is refused: the device holds %zu allocations, its maxMemoryAllocationCount", device.live.size());
        return VK_ERROR_TOO_MANY_OBJECTS;
    }
    // An out-of-range type index is passed on to the driver without a heap check.
    if (info.memoryTypeIndex >= device.memory.memoryTypeCount) return VK_SUCCESS;  // validation's to report
    const uint32_t heap = device.memory.memoryTypes[info.memoryTypeIndex].heapIndex;
    if (allocation.deviceLocalHeap != 0 && device_local(device.memory, heap) && heap < VK_MAX_MEMORY_HEAPS) {
        const VkDeviceSize limit = std::min(device.memory.memoryHeaps[heap].size, allocation.deviceLocalHeap);
        // Written so that it cannot wrap: allocationSize is checked against limit first, then the
        // held bytes are compared with what remains. With a limit of 2 GiB, 1.5 GiB held and a
        // request for 768 MiB, 1.5 GiB exceeds the 1.25 GiB remaining, so the request is refused.
        if (info.allocationSize > limit || gHeapBytes[heap] > limit - info.allocationSize) {
            std::snprintf(reason, size, "of %" PRIu64 " bytes is refused: heap %u holds %" PRIu64 " of its %" PRIu64 " bytes",
                          uint64_t(info.allocationSize), heap, uint64_t(gHeapBytes[heap]), uint64_t(limit));
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
    }
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice vkDevice, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks* callbacks,
                                              VkDeviceMemory* memory) {
    DeviceMemory* device = find(gDevices, vkDevice);
    // The number is taken atomically before any lock, so concurrent calls each get a distinct
    // number in the order they arrive.
    const uint64_t call = gAllocationCalls.fetch_add(1) + 1;
    char reason[256] = {};
    VkResult result;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        result = refusal(*device, call, *info, reason, sizeof reason);
    }
    if (result != VK_SUCCESS) {
        std::fprintf(stderr, "[vorn device limits] vkAllocateMemory %" PRIu64 " %s\n", call, reason);
        return result;
    }
    // The driver is called outside gMutex. Only the refusal check and the bookkeeping hold it.
    result = device->AllocateMemory(vkDevice, info, callbacks, memory);
    if (device->allocation.trace)
        std::fprintf(stderr, "[vorn device limits] vkAllocateMemory %" PRIu64 ": %" PRIu64 " bytes of memory type %u, result %d\n", call,
                     uint64_t(info->allocationSize), info->memoryTypeIndex, int(result));
    if (result != VK_SUCCESS) return result;
    // An out-of-range type index is charged to heap 0.
    const uint32_t heap =
        info->memoryTypeIndex < device->memory.memoryTypeCount ? device->memory.memoryTypes[info->memoryTypeIndex].heapIndex : 0;
    std::lock_guard<std::mutex> lock(gMutex);
    device->live[*memory] = {info->allocationSize, heap};
    if (heap < VK_MAX_MEMORY_HEAPS) gHeapBytes[heap] += info->allocationSize;
    return result;
}

// Passes the free to the driver first. A null handle, or one with no live record, leaves the
// counts as they are.
VKAPI_ATTR void VKAPI_CALL FreeMemory(VkDevice vkDevice, VkDeviceMemory memory, const VkAllocationCallbacks* callbacks) {
    DeviceMemory* device = find(gDevices, vkDevice);
    device->FreeMemory(vkDevice, memory, callbacks);
    if (memory == VK_NULL_HANDLE) return;
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = device->live.find(memory);
    if (it == device->live.end()) return;
    if (it->second.heap < VK_MAX_MEMORY_HEAPS) gHeapBytes[it->second.heap] -= it->second.size;
    device->live.erase(it);
}

}  // namespace

bool parse_allocation_profile(const std::string& name, AllocationProfile* profile) {
    // Matches name against a prefix and returns the text after it.
    const auto value_of = [&](const char* prefix, std::string* value) {
        const size_t length = std::strlen(prefix);
        if (name.compare(0, length, prefix) != 0) return false;
        *value = name.substr(length);
        return true;
    };
    std::string value;
    if (name == "trace-allocations") {
        profile->trace = true;
        return true;
    }
    if (value_of("fail-allocation=", &value)) {
        return parse_count(value, &profile->failAllocation);
    }
    if (value_of("device-local-heap=", &value)) {
        // A size that is zero or unparseable rejects the whole option.
        profile->deviceLocalHeap = parse_size(value);
        return profile->deviceLocalHeap != 0;
    }
    if (value_of("max-allocations=", &value)) {
        uint64_t count = 0;
        // A count beyond 32 bits is rejected. A count of 0 is stored, but limit_allocation_count
        // ignores it.
        if (!parse_count(value, &count) || count > UINT32_MAX) return false;
        profile->maxAllocations = uint32_t(count);
        return true;
    }
    return false;
}

// Only lowers the driver's count; a profile value of 0 leaves it alone.
void limit_allocation_count(const DeviceProfile& profile, VkPhysicalDeviceLimits* limits) {
    if (profile.allocation.maxAllocations != 0)
        limits->maxMemoryAllocationCount = std::min(limits->maxMemoryAllocationCount, profile.allocation.maxAllocations);
}

void allocation_faults_instance_created(VkInstance instance, PFN_vkGetInstanceProcAddr next, const DeviceProfile& profile) {
    auto data = std::make_unique<InstanceMemory>();
    data->profile = profile;
    data->GetPhysicalDeviceProperties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(next(instance, "vkGetPhysicalDeviceProperties"));
    data->GetPhysicalDeviceMemoryProperties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(next(instance, "vkGetPhysicalDeviceMemoryProperties"));
    // The core name is tried first and the KHR alias second; the result may still be null if
    // neither resolves.
    PFN_vkVoidFunction properties2 = next(instance, "vkGetPhysicalDeviceMemoryProperties2");
    if (properties2 == nullptr) properties2 = next(instance, "vkGetPhysicalDeviceMemoryProperties2KHR");
    data->GetPhysicalDeviceMemoryProperties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties2>(properties2);
    std::lock_guard<std::mutex> lock(gMutex);
    gInstances[dispatch_key(instance)] = std::move(data);
}

void allocation_faults_instance_destroyed(VkInstance instance) {
    std::lock_guard<std::mutex> lock(gMutex);
    gInstances.erase(dispatch_key(instance));
}

void allocation_faults_device_created(VkPhysicalDevice physicalDevice, VkDevice device, PFN_vkGetDeviceProcAddr next) {
    InstanceMemory* instance = find(gInstances, physicalDevice);
    // Without an instance record, no device record is kept either.
    if (instance == nullptr) return;
    auto data = std::make_unique<DeviceMemory>();
    data->allocation = instance->profile.allocation;
    data->AllocateMemory = reinterpret_cast<PFN_vkAllocateMemory>(next(device, "vkAllocateMemory"));
    data->FreeMemory = reinterpret_cast<PFN_vkFreeMemory>(next(device, "vkFreeMemory"));
    // The driver's own types and heaps: which heap each allocation takes from.
    instance->GetPhysicalDeviceMemoryProperties(physicalDevice, &data->memory);
    VkPhysicalDeviceProperties properties;
    instance->GetPhysicalDeviceProperties(physicalDevice, &properties);
    // The driver's own count, read before lower_limits and limit_allocation_count may lower it.
    const uint32_t driverCount = properties.limits.maxMemoryAllocationCount;
    lower_limits(instance->profile, &properties.limits);
    limit_allocation_count(instance->profile, &properties.limits);
    // A count the driver reports itself is the driver's to enforce.
    data->maxAllocations = properties.limits.maxMemoryAllocationCount < driverCount ? properties.limits.maxMemoryAllocationCount : 0;
    std::lock_guard<std::mutex> lock(gMutex);
    gDevices[dispatch_key(device)] = std::move(data);
}

// Removes the device's record and subtracts every allocation it still held from the per-heap
// totals.
void allocation_faults_device_destroyed(VkDevice device) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gDevices.find(dispatch_key(device));
    if (it == gDevices.end()) return;
    // Memory a destroyed device leaked no longer counts against the heap.
    for (const auto& entry : it->second->live)
        if (entry.second.heap < VK_MAX_MEMORY_HEAPS) gHeapBytes[entry.second.heap] -= entry.second.size;
    gDevices.erase(it);
}

namespace {

struct Entry {
    const char* name;
    PFN_vkVoidFunction function;
};

// A linear, exact-match search; returns null when the name is not in the table.
template <size_t N>
PFN_vkVoidFunction find_entry(const Entry (&entries)[N], const char* name) {
    for (const Entry& entry : entries)
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    return nullptr;
}

#define VORN_ENTRY(name, function) {name, reinterpret_cast<PFN_vkVoidFunction>(&function)}
// Both the core and KHR names of the second memory query resolve to the same hook.
const Entry kInstanceEntries[] = {
    VORN_ENTRY("vkGetPhysicalDeviceMemoryProperties", GetPhysicalDeviceMemoryProperties),
    VORN_ENTRY("vkGetPhysicalDeviceMemoryProperties2", GetPhysicalDeviceMemoryProperties2),
    VORN_ENTRY("vkGetPhysicalDeviceMemoryProperties2KHR", GetPhysicalDeviceMemoryProperties2),
};
const Entry kDeviceEntries[] = {
    VORN_ENTRY("vkAllocateMemory", AllocateMemory),
    VORN_ENTRY("vkFreeMemory", FreeMemory),
};
#undef VORN_ENTRY

}  // namespace

PFN_vkVoidFunction allocation_fault_instance_function(const char* name) { return find_entry(kInstanceEntries, name); }

PFN_vkVoidFunction allocation_fault_device_function(const char* name) { return find_entry(kDeviceEntries, name); }

}  // namespace vorn::limits_layer
