#pragma once
// Scratch memory for one JSON parse or write. It bump-allocates from a linear
// allocator and, once that is full, from chunks of an overflow allocator, so
// a document of any size the process can hold is read or written whole.
// Chunks go back when the scratch ends; the linear memory goes back when the
// caller's scope rewinds.
//
// RapidJSON writes through every block it is given and has no way to hear of
// a refusal, so whatever hands it work that allocates asks reserve() first
// and, on false, gives it nothing to do. A refused request or reservation
// leaves the scratch failed(): a reader then reports the document as too
// large, a writer writes nothing.

#include <cstdint>

#include "core/allocator.h"
#include "scene/json_helpers.h"

namespace vorn {

class LinearAllocator;

class JsonScratch final : public Allocator {
public:
    // Each allocation may need this much on top of its size for alignment.
    static constexpr uint64_t kAlignmentSlack = 16;

    // A null overflow allocator confines the scratch to the linear memory.
    JsonScratch(LinearAllocator& linear, Allocator* overflow);
    ~JsonScratch() override;
    JsonScratch(const JsonScratch&) = delete;
    JsonScratch& operator=(const JsonScratch&) = delete;

    // Alignment up to 16. Null, with failed() set, when neither the linear
    // memory nor the overflow allocator can serve the request.
    void* allocate(uint64_t size, uint32_t alignment) override;
    // Not supported (the JSON layer never asks): asserts and gives null.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override;
    // Blocks are released together when the scratch ends.
    void deallocate(void*) override {}
    uint64_t get_allocation_size(void*) override { return 0; }

    // True when the next allocations, `bytes` in all with kAlignmentSlack
    // counted for each, will be served. False, with failed() set, when the
    // memory cannot be had.
    bool reserve(uint64_t bytes);

    // True once memory came from the overflow allocator.
    bool overflowed() const { return mOverflowed; }
    // True once a request or a reservation was refused.
    bool failed() const { return mFailed; }
    // The RapidJSON allocator over this scratch.
    JsonAllocator& json() { return mJson; }

private:
    struct Chunk;

    bool linear_fits(uint64_t size, uint32_t alignment) const;
    bool chunk_fits(uint64_t size, uint32_t alignment) const;
    // Starts a chunk with room for at least `bytes`; false when refused.
    bool add_chunk(uint64_t bytes);

    LinearAllocator& mLinear;
    Allocator* mOverflow;
    Chunk* mChunks = nullptr;  // the current one first
    uintptr_t mCursor = 0;     // free bytes of the current chunk
    uintptr_t mEnd = 0;
    bool mOverflowed = false;
    bool mFailed = false;
    JsonAllocator mJson;
};

}  // namespace vorn
