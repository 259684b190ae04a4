/*
 * Bump-allocates from one block taken from a parent allocator. Each allocation records the
 * previous top in its header, so freeing moves the top back.
 */
#include "core/stack_allocator.h"

#include "core/log.h"
#include "core/region_block.h"
#include "core/region_header.h"

namespace vorn {

StackAllocator::StackAllocator(Allocator* parent, uint32_t size) : mParent(parent), mMemory(parent) {
    detail::take_region_block(mMemory, size, "StackAllocator");
}

StackAllocator::~StackAllocator() { mMemory.deallocate(); }

void* StackAllocator::allocate(uint64_t size, uint32_t alignment) {
    // mTop == mSize catches a full block and also an empty block of size 0, where region_address
    // would otherwise assert on offset 0.
    if (size == 0 || mTop == mMemory.mSize) return nullptr;
    uint8_t* base = detail::region_address(mMemory, mTop);
    // Padding comes from the actual address, so alignment holds whatever the block's own alignment
    // is.
    uint32_t padding = detail::region_padding(reinterpret_cast<uintptr_t>(base), alignment);
    // With mTop 100, a block of 1024 and padding 16, size 908 ends exactly at 1024 and succeeds,
    // while size 909 fails.
    if (!detail::ends_within(uint64_t(mTop) + padding, size, mMemory.mSize)) return nullptr;
    // The fit test bounds size + padding by the 32-bit block size, so the narrowing cannot
    // truncate.
    uint32_t total = uint32_t(size) + padding;
    void* address = base + padding;
    detail::write_region_header(address, {mTop, padding, total});
    mTop += total;
    return address;
}

void* StackAllocator::reallocate(void* block, uint64_t size, uint32_t alignment) {
    VORN_ASSERT_MSG(false, "Stack allocator doesn't allow reallocations.");
    return nullptr;
}

void StackAllocator::deallocate(void* block) {
    if (block == nullptr) return;
    detail::RegionHeader header = detail::read_region_header(block);
    VORN_ASSERT_MSG(uint64_t(header.previous) + header.total == mTop, "StackAllocator: deallocate called in the wrong order.");
    // The top goes back even after a failed order check, so any later allocations are discarded.
    mTop = header.previous;
}

uint64_t StackAllocator::get_allocation_size(void* block) {
    if (block == nullptr) return 0;
    return detail::read_region_header(block).total;
}

}  // namespace vorn
