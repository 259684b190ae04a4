/*
 * Routes the driver's host allocations between two graphics allocators. Command-scope requests try
 * the graphics arena first and fall back to the persistent allocator; reallocation and free
 * instead go by which allocator owns the block. One static VkAllocationCallbacks record is filled
 * or zeroed under its own mutex, and vk_allocation_callbacks hands out its address without
 * locking. Arena routing holds a second mutex around the fit check and the arena call, and the fit
 * check also takes the arena's own mutex inside it.
 */
#include "gfx/vulkan/vk_allocation_callbacks.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/arena_allocator.h"
#include "core/region_header.h"
#include "gfx/graphics_api.h"

namespace vorn {

namespace {

std::mutex gCallbacksMutex;
VkAllocationCallbacks gCallbacks = {};

// Serialises "does it fit" with the arena allocation that follows, so the
// arena's out-of-memory assertion is never reached from the driver's requests.
std::mutex gArenaRoutingMutex;

// Raises alignments below 8 to 8 and narrows larger ones to 32 bits: 4 gives 8, and 16 stays 16.
uint32_t host_alignment(size_t alignment) { return alignment < 8 ? 8u : uint32_t(alignment); }

// True when the arena can carve size bytes at alignment now (its own fit rule).
bool arena_fits(ArenaAllocator* arena, uint64_t size, uint32_t alignment) {
    std::lock_guard<std::mutex> lock(arena->mMutex);
    // base is the address of the arena's next free byte. The request fits when the offset, plus
    // the padding that aligns base, plus size ends below the arena's size.
    uintptr_t base = reinterpret_cast<uintptr_t>(arena->mMemory.mData) + arena->mOffset;
    uint32_t padding = detail::region_padding(base, alignment);
    return detail::ends_below(uint64_t(arena->mOffset) + padding, size, arena->mMemory.mSize);
}

void* arena_allocate(ArenaAllocator* arena, uint64_t size, uint32_t alignment) {
    // The routing mutex spans both the check and the allocation, so another driver thread cannot
    // take the checked space in between. The arena mutex taken in arena_fits is released before
    // allocate runs.
    std::lock_guard<std::mutex> lock(gArenaRoutingMutex);
    return arena_fits(arena, size, alignment) ? arena->allocate(size, alignment) : nullptr;
}

void* arena_reallocate(ArenaAllocator* arena, void* block, uint64_t size, uint32_t alignment) {
    std::lock_guard<std::mutex> lock(gArenaRoutingMutex);
    // The fit is checked for the full new size at the arena's current offset, not for the growth
    // alone.
    return arena_fits(arena, size, alignment) ? arena->reallocate(block, size, alignment) : nullptr;
}

}  // namespace

// The callbacks ignore pUserData, and the internal-allocation notifications are left null.
void vk_install_allocation_callbacks() {
    std::lock_guard<std::mutex> lock(gCallbacksMutex);
    gCallbacks.pUserData = nullptr;
    gCallbacks.pfnAllocation = vk_host_allocate;
    gCallbacks.pfnReallocation = vk_host_reallocate;
    gCallbacks.pfnFree = vk_host_free;
    gCallbacks.pfnInternalAllocation = nullptr;
    gCallbacks.pfnInternalFree = nullptr;
}

void vk_clear_allocation_callbacks() {
    std::lock_guard<std::mutex> lock(gCallbacksMutex);
    // Once zeroed, the record returned by vk_allocation_callbacks has null function pointers
    // again.
    gCallbacks = {};
}

const VkAllocationCallbacks* vk_allocation_callbacks() { return &gCallbacks; }

void* VKAPI_CALL vk_host_allocate(void*, size_t size, size_t alignment, VkSystemAllocationScope scope) {
    // A zero-byte request is served as one byte.
    uint64_t bytes = std::max<uint64_t>(size, 1);
    uint32_t align = host_alignment(alignment);
    // Only command scope tries the arena; with no arena, or when the request does not fit, it
    // falls through to the persistent allocator.
    if (scope == VK_SYSTEM_ALLOCATION_SCOPE_COMMAND) {
        ArenaAllocator* arena = get_graphics_arena();
        if (arena != nullptr) {
            if (void* block = arena_allocate(arena, bytes, align)) return block;
        }
    }
    return get_graphics_allocator()->allocate(bytes, align);
}

void* VKAPI_CALL vk_host_reallocate(void* userData, void* block, size_t size, size_t alignment,
                                    VkSystemAllocationScope scope) {
    if (block == nullptr) return vk_host_allocate(userData, size, alignment, scope);
    // Vulkan defines a reallocation to size 0 as a free.
    if (size == 0) {
        vk_host_free(userData, block);
        return nullptr;
    }
    uint64_t bytes = size;
    uint32_t align = host_alignment(alignment);
    Allocator* persistent = get_graphics_allocator();
    ArenaAllocator* arena = get_graphics_arena();
    // Ownership of the block decides the route, not the scope passed now.
    if (arena == nullptr || !arena->owns(block)) return persistent->reallocate(block, bytes, align);

    if (void* moved = arena_reallocate(arena, block, bytes, align)) return moved;
    // The arena is full: move the block out to the persistent allocator.
    void* moved = persistent->allocate(bytes, align);
    // If the persistent allocation fails, null is returned and the old arena block is left intact.
    if (moved == nullptr) return nullptr;
    detail::RegionHeader header = detail::read_region_header(block);
    // The old usable size is the header's total minus its padding. For example, total 80 and
    // padding 16 give 64 bytes, and only min(64, bytes) are copied, so a shrink copies just the
    // new size.
    uint64_t oldSize = header.total - header.padding;
    std::memcpy(moved, block, std::min(oldSize, bytes));
    arena->deallocate(block);
    return moved;
}

void VKAPI_CALL vk_host_free(void*, void* block) {
    // Freeing null does nothing.
    if (block == nullptr) return;
    ArenaAllocator* arena = get_graphics_arena();
    if (arena != nullptr && arena->owns(block))
        arena->deallocate(block);
    else
        get_graphics_allocator()->deallocate(block);
}

}  // namespace vorn
