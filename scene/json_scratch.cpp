#include "scene/json_scratch.h"

#include "core/linear_allocator.h"
#include "core/log.h"

namespace vorn {

// Overflow blocks are chained through a header in front of the caller's bytes.
// The header is 16 bytes, so the bytes behind it keep a 16-byte alignment.
struct JsonScratch::OverflowBlock {
    OverflowBlock* next;
    uint64_t padding;
};

namespace {

// Whether the linear allocator can serve the request, by its own rule: the
// allocation, aligned from the current offset, must end before the block ends.
// Asking first keeps an overflow from being reported as an assertion.
bool linear_allocator_can_fit(const LinearAllocator& linear, uint64_t size, uint32_t alignment) {
    if (alignment == 0) alignment = 1;
    const uintptr_t base = reinterpret_cast<uintptr_t>(linear.mMemory.mData) + linear.mOffset;
    const uint64_t used = uint64_t(linear.mOffset) + (alignment - base % alignment) % alignment;
    return used < linear.mMemory.mSize && size < linear.mMemory.mSize - used;
}

}  // namespace

JsonScratch::JsonScratch(LinearAllocator& linear, Allocator* overflow)
    : mLinear(linear), mOverflow(overflow), mJson(this) {}

JsonScratch::~JsonScratch() {
    while (mOverflowBlocks != nullptr) {
        OverflowBlock* next = mOverflowBlocks->next;
        mOverflow->deallocate(mOverflowBlocks);
        mOverflowBlocks = next;
    }
}

void* JsonScratch::allocate(uint64_t size, uint32_t alignment) {
    if (size == 0) return nullptr;
    if (!mOverflowed && linear_allocator_can_fit(mLinear, size, alignment)) return mLinear.allocate(size, alignment);
    mOverflowed = true;
    if (!VORN_ASSERT(mOverflow != nullptr && alignment <= 16)) return nullptr;
    auto* block = static_cast<OverflowBlock*>(mOverflow->allocate(size + sizeof(OverflowBlock), 16));
    if (block == nullptr) return nullptr;
    block->next = mOverflowBlocks;
    mOverflowBlocks = block;
    return block + 1;
}

void* JsonScratch::reallocate(void*, uint64_t, uint32_t) {
    VORN_ASSERT_MSG(false, "JsonScratch doesn't allow reallocations.");
    return nullptr;
}

}  // namespace vorn
