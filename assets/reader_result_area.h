#pragma once
// The texel area of a reader's result file, offered to the decoder as the
// block for the texture's texels: texels decoded there are handed back where
// they lie, where writing them after the decode copied the whole image again
// (16 MiB for a 2048 x 2048 RGBA image).

#include <cstdint>

#include "core/allocator.h"

namespace vorn {

// Hands out the area once, for a block of exactly its size (what the
// image's header says its texels take); every other block, and the area's
// bytes once they must move, come from the backing allocator. Freeing the
// area makes it free to hand out again; it is never unmapped here.
class ResultAreaAllocator final : public Allocator {
public:
    ResultAreaAllocator(Allocator* backing, uint8_t* area, uint64_t bytes)
        : mBacking(backing), mArea(area), mBytes(bytes) {}

    void* allocate(uint64_t size, uint32_t alignment) override;
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override;
    void deallocate(void* block) override;
    uint64_t get_allocation_size(void* block) override;

    // Whether block is the area.
    bool holds(const void* block) const { return mArea != nullptr && block == mArea; }

private:
    Allocator* mBacking;
    uint8_t* mArea;
    uint64_t mBytes;
    bool mTaken = false;
};

// Maps bytes of the result file at offset, shared; null where it cannot,
// or where they would pass the file's end (the decode then writes its
// texels after it, as before). Its pages are made as it is mapped, in one
// call (on a thread of their own where prefault_in_background was asked).
uint8_t* map_result_area(int output, uint64_t offset, uint64_t bytes);

}  // namespace vorn
