#pragma once
// A last-in-first-out allocator over one fixed block. Every allocation carries
// the region header (core/region_header.h), which lets a free check that it is
// the topmost block.

#include <cstdint>

#include "core/allocator.h"
#include "core/vector.h"

namespace vorn {

class StackAllocator final : public Allocator {
public:
    // Takes size bytes from parent; they go back when the allocator is destroyed.
    StackAllocator(Allocator* parent, uint32_t size);
    ~StackAllocator() override;
    StackAllocator(const StackAllocator&) = delete;
    StackAllocator& operator=(const StackAllocator&) = delete;

    // Null without a message when the allocation would end past the block's
    // end; it may end exactly there.
    void* allocate(uint64_t size, uint32_t alignment) override;
    // Refused with an assertion.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override;
    // Pops the block. Freeing out of order asserts and still moves the top back
    // to where the block began, discarding everything allocated after it.
    void deallocate(void* block) override;
    // size + padding; 0 for null.
    uint64_t get_allocation_size(void* block) override;

    Allocator* mParent;
    uint32_t mTop = 0;  // bytes in use
    PodArray<uint8_t> mMemory;
};

}  // namespace vorn
