/*
 * Bump allocation over one block taken from the parent at construction and returned at
 * destruction. allocate pads the current offset up to the requested alignment and advances past
 * the new bytes, and reset rewinds the offset to a saved mark unless the allocator is locked.
 */
#include "core/linear_allocator.h"

#include "core/log.h"
#include "core/region_block.h"
#include "core/region_header.h"

namespace vorn {

LinearAllocator::LinearAllocator(Allocator* parent, uint32_t size) : mParent(parent), mMemory(parent) {
    detail::take_region_block(mMemory, size, "LinearAllocator");
}

LinearAllocator::~LinearAllocator() { mMemory.deallocate(); }

void* LinearAllocator::allocate(uint64_t size, uint32_t alignment) {
    if (size == 0) return nullptr;
    // Treating 0 as 1 keeps the modulo below from dividing by zero.
    if (alignment == 0) alignment = 1;
    uintptr_t base = reinterpret_cast<uintptr_t>(detail::region_address(mMemory, mOffset));
    // Padding up to the next multiple of alignment, which need not be a power of two: with base %
    // 8 == 3 and alignment 8 this is (8 - 3) % 8 = 5; the outer modulo makes an already aligned
    // base give 0 rather than 8.
    uint32_t rounding = uint32_t((alignment - base % alignment) % alignment);
    if (!detail::ends_below(uint64_t(mOffset) + rounding, size, mMemory.mSize)) {
        VORN_ASSERT_MSG(false, "LinearAllocator: linear allocator out of memory.");
        return nullptr;
    }
    mOffset += rounding + uint32_t(size);
    return reinterpret_cast<void*>(base + rounding);
}

void* LinearAllocator::reallocate(void* block, uint64_t size, uint32_t alignment) {
    VORN_ASSERT_MSG(false, "Linear allocator doesn't allow reallocations.");
    return nullptr;
}

void LinearAllocator::reset(uint32_t mark) {
    // Locked means a locking scope is open, so the offset stays where it is.
    if (!VORN_ASSERT_MSG(!mLocked, "Linear Allocator: Cannot reset a locked linear allocator.")) return;
    mOffset = mark;
}

}  // namespace vorn
