/*
 * Sub-allocates acceleration-structure memory from a per-device linked list of blocks, each one
 * device-address buffer with a sorted list of free runs. vk_take_structure_range tries each block
 * first-fit through take_from, and only when none has room makes a new block, pushes it at the
 * list head and takes from it. vk_return_structure_range puts a range back, merging it with
 * neighbouring runs, and destroys the block once its range count reaches zero. Both functions hold
 * device->mStructureMutex while touching the list and the runs; the two size queries walk the list
 * without it.
 */
#include "gfx/vulkan/vk_structure_memory.h"

#include <algorithm>

#include "core/vector.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_memory.h"

namespace vorn {

// A block is one buffer carved into ranges, and mAddress is the buffer's device address, used when
// alignment must hold for the address rather than for the offset.
struct VkStructureBlock {
    struct Free {
        uint64_t offset;
        uint64_t size;
    };

    explicit VkStructureBlock(Allocator* owner) : mOwner(owner), mFree(owner) {}

    Allocator* mOwner;
    VkStructureBlock* mNext = nullptr;
    GraphicsBuffer* mBuffer = nullptr;
    uint64_t mSize = 0;
    uint64_t mAddress = 0;
    // Sorted by offset; no two touch.
    PodArray<Free> mFree;
    // Ranges handed out and not yet returned; when this reaches zero the block is destroyed.
    uint32_t mRanges = 0;
};

namespace {

// Alignment must be nonzero, which holds because vk_take_structure_range raises it to at least 1
// and make_block passes 256; for example, 300 rounded to 256 gives 512.
uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The first free run the range fits in, split around it.
bool take_from(VkStructureBlock& block, uint64_t size, uint64_t alignment, bool addressAligned, VkStructureRange* out) {
    // With addressAligned the absolute address is aligned and then turned back into an offset: for
    // a block address of 4160, a run at 0 and alignment 256, align_up gives 4352, so start is 192.
    const uint64_t base = addressAligned ? block.mAddress : 0;
    for (uint32_t i = 0; i < block.mFree.size(); ++i) {
        const VkStructureBlock::Free run = block.mFree[i];
        const uint64_t start = align_up(base + run.offset, alignment) - base;
        // A run is skipped when the aligned start wraps below it, lands past its end, or leaves
        // fewer than size bytes.
        if (start < run.offset || start - run.offset > run.size || run.size - (start - run.offset) < size) continue;
        const uint64_t end = start + size, runEnd = run.offset + run.size;
        // What is left before and after the range stays free, in order.
        VkStructureBlock::Free pieces[2];
        uint32_t count = 0;
        // A run {0, 1024} with start 192 and size 256 leaves {0, 192} before the range and {448,
        // 576} after it.
        if (start > run.offset) pieces[count++] = {run.offset, start - run.offset};
        if (runEnd > end) pieces[count++] = {end, runEnd - end};
        // A split needs one more entry, so the list is grown first and the entries after i are
        // shifted right to keep it sorted.
        if (count == 2) {
            const uint32_t before = block.mFree.size();
            block.mFree.push_back({});
            // A refused push_back shows only as an unchanged size; nothing has been taken yet, so
            // the caller moves on to the next block.
            if (block.mFree.size() == before) return false;
            for (uint32_t k = block.mFree.size() - 1; k > i + 1; --k) block.mFree[k] = block.mFree[k - 1];
            block.mFree[i] = pieces[0];
            block.mFree[i + 1] = pieces[1];
        } else if (count == 1) {
            block.mFree[i] = pieces[0];
        } else {
            // An exact fit removes the run by shifting the later runs left.
            for (uint32_t k = i; k + 1 < block.mFree.size(); ++k) block.mFree[k] = block.mFree[k + 1];
            block.mFree.resize(block.mFree.size() - 1);
        }
        ++block.mRanges;
        *out = {&block, block.mBuffer, start, size, block.mAddress + start};
        return true;
    }
    return false;
}

// Serves both fully built and half-built blocks, so the buffer may be null.
void destroy_block(VkStructureBlock* block) {
    if (block->mBuffer != nullptr) vk_destroy_buffer(block->mBuffer);
    block->mFree.deallocate();
    make_delete(block->mOwner, block);
}

VkStructureBlock* make_block(GraphicsDevice* device, uint64_t bytes, const char* what) {
    Allocator* allocator = get_graphics_allocator();
    VkStructureBlock* block = vk_new_record<VkStructureBlock>(allocator, "acceleration-structure block", allocator);
    if (block == nullptr) return nullptr;
    block->mSize = bytes;
    block->mBuffer = vk_create_device_address_buffer(device, bytes, 4, EBufferUsage::AccelerationStructure, "Acceleration Structures");
    // The free list starts as a single run covering the whole buffer.
    block->mFree.push_back({0, bytes});
    // A refused push_back shows as a size other than 1.
    if (block->mBuffer == nullptr || block->mFree.size() != 1) {
        VORN_ASSERT_FAIL("Vulkan API: No memory for %s: a block of %llu bytes for acceleration structures could not be made.", what,
                         (unsigned long long)bytes);
        destroy_block(block);
        return nullptr;
    }
    // The address is read only once the buffer exists; take_from needs it for address-aligned
    // ranges.
    block->mAddress = vk_get_buffer_device_address(block->mBuffer);
    return block;
}

}  // namespace

bool vk_take_structure_range(GraphicsDevice* device, uint64_t size, uint64_t alignment, bool addressAligned, const char* what,
                             VkStructureRange* out) {
    *out = {};
    // A zero size is raised to 4 bytes and a zero alignment to 1, so align_up never divides by
    // zero.
    size = std::max<uint64_t>(size, 4);
    alignment = std::max<uint64_t>(alignment, 1);
    std::lock_guard<std::mutex> lock(device->mStructureMutex);
    // New blocks go at the head, so the newest block is tried first.
    for (VkStructureBlock* block = device->mStructureBlocks; block != nullptr; block = block->mNext)
        if (take_from(*block, size, alignment, addressAligned, out)) return true;
    // Room for the range wherever the block's address falls.
    const uint64_t bytes = std::max(kVkStructureBlockBytes, align_up(size + alignment - 1, 256));
    VkStructureBlock* block = make_block(device, bytes, what);
    if (block == nullptr) return false;
    block->mNext = device->mStructureBlocks;
    device->mStructureBlocks = block;
    // This can still fail when the free list cannot grow for a split.
    if (take_from(*block, size, alignment, addressAligned, out)) return true;
    VORN_ASSERT_FAIL("Vulkan API: No memory for %s in a new acceleration-structure block.", what);
    return false;
}

void vk_return_structure_range(GraphicsDevice* device, VkStructureRange& range) {
    VkStructureBlock* block = range.block;
    if (block == nullptr) return;
    std::lock_guard<std::mutex> lock(device->mStructureMutex);
    PodArray<VkStructureBlock::Free>& free = block->mFree;
    // Back into the sorted list, merged with the runs it touches.
    uint32_t at = 0;
    while (at < free.size() && free[at].offset < range.offset) ++at;
    // at is the first run past the range. For runs {0, 100} and {300, 100}, returning {100, 200}
    // joins both neighbours and leaves a single run {0, 400}.
    const bool joinsBefore = at > 0 && free[at - 1].offset + free[at - 1].size == range.offset;
    const bool joinsAfter = at < free.size() && range.offset + range.size == free[at].offset;
    if (joinsBefore && joinsAfter) {
        free[at - 1].size += range.size + free[at].size;
        for (uint32_t k = at; k + 1 < free.size(); ++k) free[k] = free[k + 1];
        free.resize(free.size() - 1);
    } else if (joinsBefore) {
        free[at - 1].size += range.size;
    } else if (joinsAfter) {
        free[at].offset = range.offset;
        free[at].size += range.size;
    } else {
        const uint32_t before = free.size();
        free.push_back({});
        // Without room for the entry the run stays taken until the block goes.
        if (free.size() != before) {
            for (uint32_t k = free.size() - 1; k > at; --k) free[k] = free[k - 1];
            free[at] = {range.offset, range.size};
        }
    }
    // The caller's handle is cleared, so returning it a second time does nothing.
    range = {};
    // When the last range comes back, the block is unlinked from the device's list before it is
    // freed.
    if (--block->mRanges != 0) return;
    for (VkStructureBlock** link = &device->mStructureBlocks; *link != nullptr; link = &(*link)->mNext) {
        if (*link != block) continue;
        *link = block->mNext;
        break;
    }
    destroy_block(block);
}

uint64_t vk_structure_block_bytes(const GraphicsDevice* device) {
    uint64_t bytes = 0;
    // The sum includes blocks made larger than kVkStructureBlockBytes for big requests.
    for (const VkStructureBlock* block = device->mStructureBlocks; block != nullptr; block = block->mNext) bytes += block->mSize;
    return bytes;
}

uint32_t vk_structure_block_count(const GraphicsDevice* device) {
    uint32_t count = 0;
    for (const VkStructureBlock* block = device->mStructureBlocks; block != nullptr; block = block->mNext) ++count;
    return count;
}

}  // namespace vorn
