/*
 * Hands out fixed-size slots of one parent region and tracks them in a bitmap of 64-bit words. The
 * constructor sizes and zeroes the bitmap before it takes the region. allocate scans the words for
 * the lowest clear bit, and deallocate maps an address back to its bit.
 */
#include "core/bitmap_allocator.h"

#include <cstring>

#include "core/bits.h"
#include "core/log.h"

namespace vorn {

BitmapAllocator::BitmapAllocator(Allocator* parent, uint32_t blockSize, uint32_t blockCount)
    : mParent(parent), mBlockSize(blockSize), mBlockCount(blockCount), mBitmap(parent) {
    // Rounds up: 100 blocks need 2 words, and bits 100 to 127 of the second word stay spare.
    uint32_t words = uint32_t((uint64_t(blockCount) + 63) / 64);
    mBitmap.resize(words);
    if (mBitmap.mSize != words) {
        // Without a bitmap no block can be handed out; leave the region unset too.
        VORN_LOG_ERROR("Memory", "BitmapAllocator: could not obtain a bitmap of %u words.", words);
        return;
    }
    // A clear bitmap marks every block free.
    if (words > 0) std::memset(mBitmap.mData, 0, sizeof(uint64_t) * words);
    // The region size is computed in 64 bits: a product wrapped to 32 bits
    // would give a region smaller than the blocks handed out from it.
    mRegion = static_cast<uint8_t*>(parent->allocate(uint64_t(blockSize) * blockCount, 64));
}

BitmapAllocator::~BitmapAllocator() {
    mParent->deallocate(mRegion);
    mBitmap.deallocate();
}

void* BitmapAllocator::allocate(uint64_t size, uint32_t alignment) {
    // A null mRegion, left by a failed constructor, refuses every request.
    if (size == 0 || size > mBlockSize || alignment > 64 || mRegion == nullptr) return nullptr;
    for (uint32_t w = 0; w < mBitmap.mSize; ++w) {
        uint64_t free = ~mBitmap.mData[w];
        if (free == 0) continue;
        // The lowest clear bit of the first word that has one, which gives the lowest free block.
        uint32_t bit = count_trailing_zeros64(free);
        uint64_t index = uint64_t(w) * 64 + bit;
        // All earlier words are full, so a first free bit at or past mBlockCount is a spare bit.
        // With 100 blocks all in use, bit 36 of word 1 (index 100) ends the search.
        if (index >= mBlockCount) return nullptr;
        mBitmap.mData[w] |= uint64_t(1) << bit;
        return mRegion + index * mBlockSize;
    }
    return nullptr;
}

void* BitmapAllocator::reallocate(void* block, uint64_t size, uint32_t alignment) {
    VORN_ASSERT_MSG(false, "BitmapAllocator doesn't allow for reallocations");
    return nullptr;
}

void BitmapAllocator::deallocate(void* block) {
    uintptr_t start = reinterpret_cast<uintptr_t>(mRegion);
    uintptr_t at = reinterpret_cast<uintptr_t>(block);
    if (!VORN_ASSERT_MSG(block != nullptr && mRegion != nullptr && at >= start && at - start < region_bytes(),
                         "BitmapAllocator: Memory was not allocated by this allocator."))
        return;
    // Integer division rounds down to the containing block: with 48-byte blocks, offset 100 gives
    // block 2.
    uint64_t index = (at - start) / mBlockSize;
    mBitmap.mData[index / 64] &= ~(uint64_t(1) << (index % 64));
}

}  // namespace vorn
