#pragma once
// The host allocation callbacks through which the driver's own CPU memory goes
// into the graphics layer's allocators: command-scope requests to the arena,
// everything else to the persistent allocator. Every Vulkan create and destroy
// call of the backend passes them, except for the instance and the debug
// messenger.

#include "gfx/vulkan/vk_common.h"

namespace vorn {

// Fills (or zeroes) the process-wide callbacks record under its mutex.
void vk_install_allocation_callbacks();
void vk_clear_allocation_callbacks();

// The record to pass to Vulkan; all zero while no Vulkan backend is installed.
const VkAllocationCallbacks* vk_allocation_callbacks();

// Size 0 becomes 1 and alignments below 8 become 8. A command-scope request
// that the arena cannot hold without running out is served by the persistent
// allocator instead, so a driver that keeps recording memory alive across
// frames never sees a failed allocation.
void* VKAPI_CALL vk_host_allocate(void* userData, size_t size, size_t alignment, VkSystemAllocationScope scope);
// The block stays with the allocator it came from, whatever scope the driver
// names now; a null block is a fresh allocation by scope, and size 0 frees the
// block and gives null, as Vulkan defines it.
void* VKAPI_CALL vk_host_reallocate(void* userData, void* block, size_t size, size_t alignment,
                                    VkSystemAllocationScope scope);
// Frees to the arena when the arena owns the block, else to the persistent allocator.
void VKAPI_CALL vk_host_free(void* userData, void* block);

}  // namespace vorn
