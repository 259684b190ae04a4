#include "scene/json_scratch.h"

#include <algorithm>

#include "core/linear_allocator.h"
#include "core/log.h"

namespace vorn {

// Chunks are chained through a header in front of their bytes. The header is
// 16 bytes, so the bytes behind it keep a 16-byte alignment.
struct JsonScratch::Chunk {
    Chunk* next;
    uint64_t padding;
};

namespace {

// Overflow memory comes in chunks of at least this size, so a large document
// costs the overflow allocator a few requests rather than one per value.
constexpr uint64_t kChunkBytes = 1u << 20;

uint64_t padding_for(uintptr_t address, uint32_t alignment) { return (alignment - address % alignment) % alignment; }

}  // namespace

JsonScratch::JsonScratch(LinearAllocator& linear, Allocator* overflow)
    : mLinear(linear), mOverflow(overflow), mJson(this) {
    mJson.mScratch = this;
}

JsonScratch::~JsonScratch() {
    while (mChunks != nullptr) {
        Chunk* next = mChunks->next;
        mOverflow->deallocate(mChunks);
        mChunks = next;
    }
}

// By the linear allocator's own rule: the allocation, aligned from the current
// offset, must end before the block ends. Asking first keeps a full linear
// allocator from being reported as an assertion.
bool JsonScratch::linear_fits(uint64_t size, uint32_t alignment) const {
    const uintptr_t base = reinterpret_cast<uintptr_t>(mLinear.mMemory.mData) + mLinear.mOffset;
    const uint64_t used = uint64_t(mLinear.mOffset) + padding_for(base, alignment);
    return used < mLinear.mMemory.mSize && size < mLinear.mMemory.mSize - used;
}

bool JsonScratch::chunk_fits(uint64_t size, uint32_t alignment) const {
    const uint64_t padding = padding_for(mCursor, alignment);
    return mEnd - mCursor >= padding && mEnd - mCursor - padding >= size;
}

bool JsonScratch::add_chunk(uint64_t bytes) {
    bytes = std::max(bytes, kChunkBytes);
    void* block = nullptr;
    if (mOverflow != nullptr && bytes <= UINT64_MAX - sizeof(Chunk)) block = mOverflow->allocate(bytes + sizeof(Chunk), 16);
    if (block == nullptr) {
        mFailed = true;
        return false;
    }
    auto* chunk = static_cast<Chunk*>(block);
    chunk->next = mChunks;
    mChunks = chunk;
    mCursor = reinterpret_cast<uintptr_t>(chunk + 1);
    mEnd = mCursor + bytes;
    mOverflowed = true;
    return true;
}

void* JsonScratch::allocate(uint64_t size, uint32_t alignment) {
    if (size == 0) return nullptr;
    if (alignment == 0) alignment = 1;
    if (!VORN_ASSERT(alignment <= kAlignmentSlack)) {
        mFailed = true;
        return nullptr;
    }
    if (linear_fits(size, alignment)) return mLinear.allocate(size, alignment);
    if (!chunk_fits(size, alignment) && !add_chunk(size)) return nullptr;
    mCursor += padding_for(mCursor, alignment);
    void* block = reinterpret_cast<void*>(mCursor);
    mCursor += size;
    return block;
}

bool JsonScratch::reserve(uint64_t bytes) {
    if (mFailed) return false;
    if (linear_fits(bytes, kAlignmentSlack) || chunk_fits(bytes, kAlignmentSlack)) return true;
    return add_chunk(bytes);
}

void* JsonScratch::reallocate(void*, uint64_t, uint32_t) {
    VORN_ASSERT_MSG(false, "JsonScratch doesn't allow reallocations.");
    return nullptr;
}

}  // namespace vorn
