#pragma once
// A thread-safe bump allocator over one fixed block that rewinds to empty when
// its last live allocation is freed. The graphics layer keeps one for the
// driver's short-lived host allocations and sends each free here or to the
// system allocator according to owns().
//
// Allocations carry the region header (core/region_header.h). Freeing a single
// allocation never makes its bytes reusable by itself: only the live count
// matters, and the whole block is free again when it drops to 0.

#include <cstdint>
#include <mutex>

#include "core/allocator.h"
#include "core/vector.h"

namespace vorn {

class ArenaAllocator final : public Allocator {
public:
    // Takes size bytes from parent; they go back when the arena is destroyed.
    ArenaAllocator(Allocator* parent, uint32_t size);
    ~ArenaAllocator() override;
    ArenaAllocator(const ArenaAllocator&) = delete;
    ArenaAllocator& operator=(const ArenaAllocator&) = delete;

    // Null for size 0, and with "Arena Allocator: Out of memory." when the
    // allocation would not end strictly before the block's end.
    void* allocate(uint64_t size, uint32_t alignment) override;
    // Carves a new allocation (same out-of-memory rule), copies the smaller of
    // the old and new sizes and returns it; the old bytes are not reclaimed and
    // the live count is unchanged. Size 0 gives null and leaves the old block
    // alone; a null block is allocated.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override;
    void deallocate(void* block) override;
    // size + padding; 0 for null.
    uint64_t get_allocation_size(void* block) override;

    // True when address lies inside the arena's block.
    bool owns(const void* address);
    uint32_t get_live_count();

    Allocator* mParent;
    std::mutex mMutex;
    uint32_t mOffset = 0;     // bytes in use
    uint32_t mLiveCount = 0;  // allocations not yet freed
    PodArray<uint8_t> mMemory;

private:
    // Carves size bytes at the current offset; the caller holds the mutex.
    void* carve(uint64_t size, uint32_t alignment);
};

}  // namespace vorn
