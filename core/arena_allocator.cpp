/*
 * Bump allocation from one block taken from the parent at construction. Each allocate or
 * reallocate carves under mMutex at mOffset, writes a region header holding the start offset,
 * padding and total, and advances mOffset. deallocate never frees single bytes: it only lowers
 * mLiveCount and rewinds mOffset to 0 when the count reaches zero. owns() lets a caller decide
 * which allocator should receive a given free.
 */
#include "core/arena_allocator.h"

#include <cstring>

#include "core/log.h"
#include "core/region_block.h"
#include "core/region_header.h"

namespace vorn {

ArenaAllocator::ArenaAllocator(Allocator* parent, uint32_t size) : mParent(parent), mMemory(parent) {
    detail::take_region_block(mMemory, size, "ArenaAllocator");
}

// Returns the whole block to the parent, whatever is still live.
ArenaAllocator::~ArenaAllocator() { mMemory.deallocate(); }

void* ArenaAllocator::carve(uint64_t size, uint32_t alignment) {
    uint8_t* base = detail::region_address(mMemory, mOffset);
    uint32_t padding = detail::region_padding(reinterpret_cast<uintptr_t>(base), alignment);
    // Taken in 64 bits so offset plus padding cannot wrap. Example: mOffset 100, padding 4, size
    // 28 gives total 32, the address at offset 104 and a new mOffset of 132.
    if (!detail::ends_below(uint64_t(mOffset) + padding, size, mMemory.mSize)) {
        VORN_ASSERT_MSG(false, "Arena Allocator: Out of memory.");
        return nullptr;
    }
    uint32_t total = uint32_t(size) + padding;
    void* address = base + padding;
    // The header lets get_allocation_size and reallocate recover the total and padding from the
    // address alone.
    detail::write_region_header(address, {mOffset, padding, total});
    mOffset += total;
    return address;
}

void* ArenaAllocator::allocate(uint64_t size, uint32_t alignment) {
    if (size == 0) return nullptr;
    std::lock_guard<std::mutex> lock(mMutex);
    void* address = carve(size, alignment);
    if (address != nullptr) ++mLiveCount;
    return address;
}

void* ArenaAllocator::reallocate(void* block, uint64_t size, uint32_t alignment) {
    if (size == 0) return nullptr;
    if (block == nullptr) return allocate(size, alignment);
    std::lock_guard<std::mutex> lock(mMutex);
    // The old bytes stay where they are and mLiveCount is not raised, so one deallocate still
    // balances the original allocate.
    void* address = carve(size, alignment);
    if (address == nullptr) return nullptr;
    detail::RegionHeader old = detail::read_region_header(block);
    // Only the caller's bytes are copied: a total of 32 with padding 4 gives 28.
    uint64_t oldSize = old.total - old.padding;
    std::memcpy(address, block, size < oldSize ? size : oldSize);
    return address;
}

void ArenaAllocator::deallocate(void* block) {
    if (block == nullptr) return;
    std::lock_guard<std::mutex> lock(mMutex);
    // An unbalanced free is reported and ignored, so the count cannot wrap below zero.
    if (!VORN_ASSERT_MSG(mLiveCount > 0, "ArenaAllocator: deallocate called with no live allocations.")) return;
    if (--mLiveCount == 0) mOffset = 0;
}

uint64_t ArenaAllocator::get_allocation_size(void* block) {
    if (block == nullptr) return 0;
    return detail::read_region_header(block).total;
}

bool ArenaAllocator::owns(const void* address) {
    std::lock_guard<std::mutex> lock(mMutex);
    uintptr_t start = reinterpret_cast<uintptr_t>(mMemory.mData);
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // The subtraction is done only once at >= start holds, which limits the test to the block's
    // own range.
    return mMemory.mData != nullptr && at >= start && at - start < mMemory.mSize;
}

uint32_t ArenaAllocator::get_live_count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLiveCount;
}

}  // namespace vorn
