#include "scene/json_scratch.h"

#include "core/linear_allocator.h"
#include "core/log.h"

namespace vorn {

// Overflow blocks are chained through a header in front of the caller's bytes.
struct JsonScratch::OverflowBlock {
    OverflowBlock* next;
    uint64_t padding;
};
static_assert(sizeof(JsonScratch::OverflowBlock) == 16);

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
