#pragma once
// Fixed-size blocks from one region, one bit per block (set = in use; bit i of
// word w is block 64w + i). Allocation takes the lowest free block.

#include <cstdint>

#include "core/allocator.h"
#include "core/vector.h"

namespace vorn {

class BitmapAllocator final : public Allocator {
public:
    // The region, blockSize × blockCount bytes at alignment 64, comes from parent.
    BitmapAllocator(Allocator* parent, uint32_t blockSize, uint32_t blockCount);
    ~BitmapAllocator() override;
    BitmapAllocator(const BitmapAllocator&) = delete;
    BitmapAllocator& operator=(const BitmapAllocator&) = delete;

    // One block. Null for size 0, a size above the block size, an alignment
    // above 64, or when every block is in use.
    void* allocate(uint64_t size, uint32_t alignment) override;
    // Refused with an assertion.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override;
    // Any address inside a block frees that block. Addresses outside the region,
    // null included, assert and change nothing. A double free goes unnoticed.
    void deallocate(void* block) override;
    // The block size, whatever the address.
    uint64_t get_allocation_size(void* block) override { return mBlockSize; }

    Allocator* mParent;
    uint32_t mBlockSize;
    uint32_t mBlockCount;
    PodArray<uint64_t> mBitmap;
    uint8_t* mRegion = nullptr;

private:
    uint64_t region_bytes() const { return mRegion != nullptr ? uint64_t(mBlockSize) * mBlockCount : 0; }
};

}  // namespace vorn
