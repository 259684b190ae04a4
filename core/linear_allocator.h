#pragma once
// The per-thread scratch allocator: a bump pointer over one fixed block with no
// header and no per-allocation free. Memory comes back only by rewinding the
// offset to a saved mark, which is what LinearAllocatorScope does
// (core/linear_allocator_scope.h); open one around every use.

#include <cstdint>

#include "core/allocator.h"
#include "core/vector.h"

namespace vorn {

class LinearAllocator final : public Allocator {
public:
    // Takes size bytes from parent; they go back when the allocator is destroyed.
    LinearAllocator(Allocator* parent, uint32_t size);
    ~LinearAllocator() override;
    LinearAllocator(const LinearAllocator&) = delete;
    LinearAllocator& operator=(const LinearAllocator&) = delete;

    // The current offset rounded up to the alignment. Null for size 0, and with
    // "LinearAllocator: linear allocator out of memory." when the allocation
    // would not end strictly before the block's end.
    void* allocate(uint64_t size, uint32_t alignment) override;
    // Refused with an assertion; the old allocation stays valid.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override;
    // Does nothing: memory comes back by rewinding.
    void deallocate(void* block) override {}
    uint64_t get_allocation_size(void* block) override { return 0; }

    // Moves the offset back to mark. While a locking scope holds the allocator
    // this is refused with an assertion: rewinding under it would let later
    // scratch allocations overwrite memory its nested code still uses.
    void reset(uint32_t mark);

    Allocator* mParent;
    uint32_t mOffset = 0;   // bytes in use; save it as a mark to rewind to
    bool mLocked = false;   // set and cleared only by locking scopes
    PodArray<uint8_t> mMemory;
};

}  // namespace vorn
