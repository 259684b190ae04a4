#pragma once
// Storage and scratch memory of bottom-level acceleration structures, taken
// as ranges of a few shared blocks (each one buffer in one allocation)
// rather than two buffers each: a scene of thousands of meshes then holds a
// handful of allocations, where a device may allow as few as 4096. A block
// goes back to the device when its last range does.

#include "gfx/vulkan/vk_device.h"

namespace vorn {

struct GraphicsBuffer;
struct VkStructureBlock;

// Bytes of a block; a larger request gets a block of its own size.
inline constexpr uint64_t kVkStructureBlockBytes = kStructureBlockBytes;

struct VkStructureRange {
    VkStructureBlock* block = nullptr;
    GraphicsBuffer* buffer = nullptr;  // the block's
    uint64_t offset = 0;               // from the start of the buffer
    uint64_t size = 0;
    uint64_t address = 0;  // the device address of the range's first byte
};

// A range of `size` bytes whose offset (addressAligned: device address) is a
// multiple of alignment; false, with a line naming `what`, when no block has
// room and no new block can be made.
bool vk_take_structure_range(GraphicsDevice* device, uint64_t size, uint64_t alignment, bool addressAligned, const char* what,
                             VkStructureRange* out);
// Gives the range back and empties the handle; nothing for an empty one.
void vk_return_structure_range(GraphicsDevice* device, VkStructureRange& range);
// Bytes the blocks hold of the device's memory, and how many there are.
uint64_t vk_structure_block_bytes(const GraphicsDevice* device);
uint32_t vk_structure_block_count(const GraphicsDevice* device);

}  // namespace vorn
