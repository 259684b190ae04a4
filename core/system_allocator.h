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
// most page-aligned) mapped on their own, so that their memory goes back to
// the system when they are freed: at once, or (a few megabytes freed a
// moment ago) once the next block of about their size has taken their pages,
// a fresh mapping is made or two seconds have passed (retained_blocks.h). Like the platform call, it accepts only
// alignments that are powers of two and multiples of the pointer size; any
// other alignment gives null (a non-power of two also logs an assertion).
// Thread-safe through the platform heap.
class SystemAllocator : public Allocator {
public:
    void* allocate(uint64_t size, uint32_t alignment) override;
    // A null block is allocated. A mapped block that shrinks and stays a
    // mapped block keeps its place and gives back the pages past its new
    // end; one that grows and stays a mapped block takes its pages along to
    // the larger mapping (mremap), none copied. Otherwise the block moves to
    // a new platform block and the smaller of the two totals is copied from
    // block start to block start, so callers keep the alignment they
    // allocated with. On failure the old block is left as it was and null
    // is returned.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override;
    void deallocate(void* block) override;
    // size + P; 0 for null.
    uint64_t get_allocation_size(void* block) override;
};

}  // namespace vorn
