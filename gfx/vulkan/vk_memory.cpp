/*
 * Picks memory types, allocates and frees device memory while keeping per-device counts, and
 * reports how much room a heap has left. vk_allocate_memory reserves a slot in the device's atomic
 * live-allocation count before calling the driver, and adds the size to that heap's byte count on
 * success. vk_free_memory undoes both, so it must be given the size and memory type used at
 * allocation. vk_device_memory_room reads those counts, preferring the driver's budget figures
 * when the device's mMemoryBudget flag is set.
 */
#include "gfx/vulkan/vk_memory.h"

#include <algorithm>
#include <cstring>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "core/retained_blocks.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_buffer.h"

namespace vorn {

// Two passes over the types that typeBits allows: first one whose flags include every required
// bit, then any allowed type. Example: typeBits 0b0110 and required HOST_VISIBLE, where type 1
// lacks it and type 2 has it, gives 2; if neither had it, the second pass gives 1. A typeBits with
// no bit below memoryTypeCount asserts and gives kVkNoMemoryType.
uint32_t vk_find_memory_type_in(const VkPhysicalDeviceMemoryProperties& memory, uint32_t typeBits,
                                VkMemoryPropertyFlags required) {
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & required) == required) return i;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) != 0) return i;
    VORN_ASSERT_MSG(false, "Vulkan API: Failed to find suitable memory type.");
    return kVkNoMemoryType;
}

// Queries the driver on every call; vk_find_memory_type_in skips that query when the properties
// are already held.
uint32_t vk_find_memory_type(VkPhysicalDevice physicalDevice, uint32_t typeBits, VkMemoryPropertyFlags required) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    return vk_find_memory_type_in(memory, typeBits, required);
}

VkMemoryPropertyFlags vk_memory_type_properties(VkPhysicalDevice physicalDevice, uint32_t typeIndex) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    // An out-of-range index, kVkNoMemoryType included, yields no flags.
    return typeIndex < memory.memoryTypeCount ? memory.memoryTypes[typeIndex].propertyFlags : 0;
}

namespace {

// Names only the failures spelled out below; any other code prints as "an error".
const char* result_name(VkResult result) {
    switch (result) {
        case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
        case VK_ERROR_INVALID_EXTERNAL_HANDLE: return "VK_ERROR_INVALID_EXTERNAL_HANDLE";
        case VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS: return "VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS";
        case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
        default: return "an error";
    }
}

}  // namespace

bool vk_allocate_memory(GraphicsDevice* device, const VkMemoryAllocateInfo& info, const char* what, VkDeviceMemory* outMemory) {
    *outMemory = VK_NULL_HANDLE;
    const unsigned long long bytes = info.allocationSize;
    const VkPhysicalDeviceMemoryProperties& memory = device->mMemoryProperties;
    // Both checks read the device's cached memory properties and refuse before any driver call or
    // counter change. *outMemory was already cleared, so every failure path leaves it null.
    if (info.memoryTypeIndex >= memory.memoryTypeCount) {
        VORN_ASSERT_FAIL("Vulkan API: No memory type for the %llu bytes of %s.", bytes, what);
        return false;
    }
    const uint32_t heap = memory.memoryTypes[info.memoryTypeIndex].heapIndex;
    // A heap index at or beyond memoryHeapCount skips the size check rather than reading outside
    // the heap array.
    if (heap < memory.memoryHeapCount && info.allocationSize > memory.memoryHeaps[heap].size) {
        VORN_ASSERT_FAIL("Vulkan API: %s needs %llu bytes, more than the device's memory heap %u holds (%llu).", what, bytes, heap,
                         (unsigned long long)memory.memoryHeaps[heap].size);
        return false;
    }
    // A slot is taken before the call, so that no two threads pass the count.
    const uint32_t limit = device->mVkLimits.maxMemoryAllocationCount;
    // Compare-and-swap loop: a failed compare_exchange_weak reloads live, so the limit is checked
    // again against the latest count. Example: with limit 4096 and live 4095, one thread takes the
    // count to 4096, and a racing thread then sees 4096 and fails.
    uint32_t live = device->mLiveAllocations.load();
    do {
        if (live >= limit) {
            VORN_ASSERT_FAIL("Vulkan API: %s cannot be allocated: the device already holds %u memory allocations, its "
                             "maxMemoryAllocationCount.",
                             what, live);
            return false;
        }
    } while (!device->mLiveAllocations.compare_exchange_weak(live, live + 1));
    // Device memory is fresh pages (all of it on a driver that keeps it in
    // host memory, the host-visible kinds on any): the blocks the process
    // keeps for reuse are given back first, as before a fresh mapping of its
    // own, so that they never stand beside it. An upload beside kept texels
    // carried a load past its memory limit.
    retained_blocks::release_all();
    // Allocates with the engine's host allocation callbacks, the same ones vk_free_memory passes
    // to vkFreeMemory.
    const VkResult result = vkAllocateMemory(device->mDevice, &info, vk_allocation_callbacks(), outMemory);
    if (result != VK_SUCCESS) {
        // The reserved slot is given back, so a refused allocation does not count against
        // maxMemoryAllocationCount.
        device->mLiveAllocations.fetch_sub(1);
        *outMemory = VK_NULL_HANDLE;
        VORN_ASSERT_FAIL("Vulkan API: Failed to allocate %llu bytes of device memory for %s (%s).", bytes, what, result_name(result));
        return false;
    }
    // Heaps at or beyond VK_MAX_MEMORY_HEAPS are not counted; vk_free_memory applies the same
    // bound, so the sums stay balanced.
    if (heap < VK_MAX_MEMORY_HEAPS) device->mHeapBytes[heap].fetch_add(info.allocationSize);
    return true;
}

void vk_free_memory(GraphicsDevice* device, VkDeviceMemory memory, VkDeviceSize size, uint32_t memoryType) {
    // A null handle returns before touching the counters, matching vk_allocate_memory, which
    // counts nothing when it leaves the handle null.
    if (memory == VK_NULL_HANDLE) return;
    vkFreeMemory(device->mDevice, memory, vk_allocation_callbacks());
    device->mLiveAllocations.fetch_sub(1);
    // An unknown memory type still frees the memory and lowers the allocation count, but leaves
    // the heap byte counts unchanged.
    if (memoryType < device->mMemoryProperties.memoryTypeCount) {
        const uint32_t heap = device->mMemoryProperties.memoryTypes[memoryType].heapIndex;
        if (heap < VK_MAX_MEMORY_HEAPS) device->mHeapBytes[heap].fetch_sub(size);
    }
}

DeviceMemoryRoom vk_device_memory_room(GraphicsDevice* device, VkMemoryPropertyFlags properties) {
    const VkPhysicalDeviceMemoryProperties& memory = device->mMemoryProperties;
    DeviceMemoryRoom room;
    // The mask allows every type the device has: with 3 types it is (1<<3)-1 = 0b111. At 32 types
    // ~0u is used, because shifting a 32-bit 1 by 32 is undefined.
    const uint32_t type = vk_find_memory_type_in(memory, memory.memoryTypeCount >= 32 ? ~0u : (1u << memory.memoryTypeCount) - 1u, properties);
    // Returns room as constructed when no type is found, and likewise below when the heap index is
    // out of range.
    if (type == kVkNoMemoryType) return room;
    room.heap = memory.memoryTypes[type].heapIndex;
    if (room.heap >= memory.memoryHeapCount || room.heap >= VK_MAX_MEMORY_HEAPS) return room;
    room.bound = memory.memoryHeaps[room.heap].size;
    room.used = device->mHeapBytes[room.heap].load();
    // The budget says what the process may hold of the heap now, other
    // processes' use taken off, and how much it holds: the driver's word
    // over the engine's own count.
    if (device->mMemoryBudget) {
        VkPhysicalDeviceMemoryBudgetPropertiesEXT budget = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
        VkPhysicalDeviceMemoryProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2, &budget};
        vkGetPhysicalDeviceMemoryProperties2(device->mPhysicalDevice, &properties2);
        // A zero budget for the heap counts as no report, and the engine's own figures are kept.
        if (budget.heapBudget[room.heap] != 0) {
            room.budget = true;
            // The smaller bound and the larger usage win. Example: an 8 GiB heap with a 6 GiB
            // budget, an engine count of 2 GiB and a driver usage of 3 GiB give bound 6, used 3,
            // available 3.
            room.bound = std::min<uint64_t>(room.bound, budget.heapBudget[room.heap]);
            room.used = std::max<uint64_t>(room.used, budget.heapUsage[room.heap]);
        }
    }
    // Clamped to zero when usage exceeds the bound, so the unsigned subtraction cannot wrap; the
    // allocation count below is clamped the same way.
    room.available = room.bound > room.used ? room.bound - room.used : 0;
    const uint32_t limit = device->mVkLimits.maxMemoryAllocationCount, live = device->mLiveAllocations.load();
    room.allocations = limit > live ? limit - live : 0;
    room.maxAllocations = limit;
    return room;
}

uint64_t vk_get_buffer_device_address(GraphicsBuffer* buffer) {
    VkBufferDeviceAddressInfo info = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = buffer->mBuffer;
    uint64_t address = vkGetBufferDeviceAddress(buffer->mDevice->mDevice, &info);
    // A zero address only asserts; the zero is still returned to the caller.
    VORN_ASSERT_MSG(address != 0, "Vulkan API: Buffer address was null.");
    return address;
}

// Same two-call enumeration as for instance extensions, with the array freed when the linear scope
// ends.
bool vk_device_offers_extension(VkPhysicalDevice physicalDevice, const char* name) {
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
    PodArray<VkExtensionProperties> extensions(linear);
    extensions.resize(count);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, extensions.data());
    for (uint32_t i = 0; i < count && i < extensions.size(); ++i)
        if (std::strcmp(extensions[i].extensionName, name) == 0) return true;
    return false;
}

}  // namespace vorn
