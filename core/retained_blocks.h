#pragma once
// Mapped blocks the system allocator has freed, kept a short while for the
// next block of about their size.
//
// A fresh mapping's pages are made and cleared by the kernel as they are
// first written, which cost more than the writes that filled a decoded image,
// a mip chain or a scene file's bytes. A block of a few megabytes freed and
// asked for again soon after (the next texture of a load, the next load of a
// simulation's reset) keeps its pages instead. What is kept is bounded: at
// most kMostRetainedBytes in kMostRetainedBlocks blocks, none kept longer than
// kRetainedNanoseconds (given back at the next call past that), and every
// block is given back before a fresh mapping is made or a block grows, so
// that the process never holds kept pages beside new ones it could have
// reused.

#include <cstdint>

namespace vorn::retained_blocks {

constexpr uint64_t kLeastRetainedBytes = uint64_t(2) << 20;
constexpr uint64_t kMostRetainedBytes = uint64_t(64) << 20;
constexpr int kMostRetainedBlocks = 16;
constexpr int64_t kRetainedNanoseconds = int64_t(2'000'000'000);

// A kept mapping of at least `length` bytes (a multiple of the page size),
// the smallest there is, its pages past `length` given back; null where none
// is long enough.
void* take(uint64_t length);

// Keeps the mapping [start, start + length) for reuse, or unmaps it: blocks
// outside the kept sizes, and (with huge pages) blocks that do not start on
// a huge page's boundary, which would not give one to the next owner.
void keep(void* start, uint64_t length, uint64_t hugePageBytes);

// Unmaps every kept mapping.
void release_all();

// Bytes kept now.
uint64_t kept_bytes();

}  // namespace vorn::retained_blocks
