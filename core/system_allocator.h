#pragma once
// The allocator that sits directly on the platform heap.
//
// Every block carries a 16-byte header right before the address handed out:
//   [u64 total bytes of the platform block][u32 padding P][4 bytes unused]
// where P = max(alignment, 16). The platform block is size + P bytes at the
// requested alignment and the caller gets its start + P, which keeps the
// alignment. get_allocation_size reports the total, so allocate(100, 8) is
// accounted as 116 bytes and allocate(100, 64) as 164.

#include <cstdint>
#include <mutex>

#include "core/allocator.h"
#include "core/bits.h"

namespace vorn {

namespace detail {
// Padding in front of a block from the system allocators.
inline uint32_t system_padding(uint32_t alignment) { return alignment > 16 ? alignment : 16; }

// size + padding, or false when the sum does not fit in 64 bits: a request that
// large can never be satisfied and must not wrap into a small one.
inline bool add_padding(uint64_t size, uint32_t padding, uint64_t* total) {
    if (size > UINT64_MAX - padding) return false;
    *total = size + padding;
    return true;
}
}  // namespace detail

// Aligned blocks from posix_memalign, and blocks of a megabyte or more (at
// most page-aligned) mapped on their own, so that their memory can go back
// to the system when they are freed. Like the platform call, it accepts only
// alignments that are powers of two and multiples of the pointer size; any
// other alignment gives null (a non-power of two also logs an assertion).
// Thread-safe through the platform heap and a lock around its kept blocks.
//
// Mapping a block afresh costs a page fault per page touched, which a heap
// that reuses its memory does not pay: decoding the same size of image again
// and again would fault in every texel each time. keep_freed_blocks lets an
// allocator hold on to a bounded number of bytes of freed mapped blocks and
// hand them out again to later blocks, their pages already there (one that
// no kept block holds takes the largest, grown, and the rest go back, so
// that keeping never raises what the process holds at its most by more
// than the bound); release_kept_blocks gives them all back (the engine does
// so at the end of every load, so what a load decoded does not stay with the
// process). An allocator keeps none until asked to.
class SystemAllocator : public Allocator {
public:
    SystemAllocator() = default;
    SystemAllocator(const SystemAllocator&) = delete;
    SystemAllocator& operator=(const SystemAllocator&) = delete;
    // Gives back the blocks it keeps.
    ~SystemAllocator() override;

    void* allocate(uint64_t size, uint32_t alignment) override;
    // A null block is allocated. A mapped block that shrinks and stays a
    // mapped block keeps its place and gives back the pages past its new
    // end; one that grows is remapped, its pages kept, not copied. Otherwise
    // the block moves to a new platform block and the smaller of the two
    // totals is copied from block start to block start, so callers keep the
    // alignment they allocated with. On failure the old block is left as it
    // was and null is returned.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override;
    void deallocate(void* block) override;
    // size + P; 0 for null.
    uint64_t get_allocation_size(void* block) override;

    // Keeps freed mapped blocks of up to `bytes` in all (the oldest given
    // back first) for later blocks they hold; 0 keeps none and gives back
    // what is kept.
    void keep_freed_blocks(uint64_t bytes);
    // Gives every kept block back to the system.
    void release_kept_blocks();
    // Bytes of freed blocks kept now.
    uint64_t get_kept_bytes();

private:
    struct KeptBlock {
        uint8_t* start;
        uint64_t bytes;  // whole pages
    };
    static constexpr uint32_t kMaxKeptBlocks = 16;

    void* platform_allocate(uint64_t total, uint32_t alignment);
    void platform_free(void* start, uint64_t total, uint32_t padding);
    // A kept block cut or grown to `bytes` (whole pages): the smallest that
    // holds it, else the largest, the others then given back; null when
    // none is kept.
    uint8_t* take_kept(uint64_t bytes);
    // Whether the mapping was kept; false leaves it to the caller to unmap.
    bool keep(uint8_t* start, uint64_t bytes);

    std::mutex mKeptLock;
    KeptBlock mKept[kMaxKeptBlocks] = {};
    uint32_t mKeptCount = 0;
    uint64_t mKeptBytes = 0;
    uint64_t mKeepLimit = 0;
};

}  // namespace vorn
