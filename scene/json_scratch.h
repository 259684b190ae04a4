#pragma once
// Scratch memory for one JSON parse or write. It bump-allocates from a linear
// allocator. A document too large for it must not crash RapidJSON, which
// writes to every block it is given, so a request the linear allocator cannot
// serve is taken from an overflow allocator instead and the scratch remembers
// that it overflowed: a reader then stops and reports the document as too
// large, a writer simply finishes. Overflow blocks go back when the scratch
// ends; the linear memory goes back when the caller's scope rewinds.

#include <cstdint>

#include "core/allocator.h"
#include "scene/json_helpers.h"

namespace vorn {

class LinearAllocator;

class JsonScratch final : public Allocator {
public:
    JsonScratch(LinearAllocator& linear, Allocator* overflow);
    ~JsonScratch() override;
    JsonScratch(const JsonScratch&) = delete;
    JsonScratch& operator=(const JsonScratch&) = delete;

    void* allocate(uint64_t size, uint32_t alignment) override;
    // Not supported (the JSON layer never asks): asserts and gives null.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override;
    // Blocks are released together when the scratch ends.
    void deallocate(void*) override {}
    uint64_t get_allocation_size(void*) override { return 0; }

    // True once a request went to the overflow allocator.
    bool overflowed() const { return mOverflowed; }
    // The RapidJSON allocator over this scratch.
    JsonAllocator& json() { return mJson; }

private:
    struct OverflowBlock;

    LinearAllocator& mLinear;
    Allocator* mOverflow;
    OverflowBlock* mOverflowBlocks = nullptr;
    bool mOverflowed = false;
    JsonAllocator mJson;
};

}  // namespace vorn
