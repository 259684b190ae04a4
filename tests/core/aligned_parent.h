#pragma once
// Parent allocator for the region allocator tests: every block starts on a
// 64-byte boundary, so padding and offsets are the same on every run. It
// refuses requests above a limit without touching the heap, and counts what is
// still out.

#include <cstdlib>
#include <vector>

#include "core/allocator.h"

namespace vorn::test {

class AlignedParent final : public Allocator {
public:
    void* allocate(uint64_t size, uint32_t alignment) override {
        requests.push_back({size, alignment});
        if (size == 0 || size > refuseAbove) return nullptr;
        void* block = nullptr;
        if (posix_memalign(&block, 64, size) != 0) return nullptr;
        ++live;
        return block;
    }
    void* reallocate(void*, uint64_t, uint32_t) override { return nullptr; }
    void deallocate(void* block) override {
        if (block == nullptr) return;
        std::free(block);
        --live;
    }
    uint64_t get_allocation_size(void*) override { return 0; }

    struct Request {
        uint64_t size;
        uint32_t alignment;
    };
    std::vector<Request> requests;
    uint64_t refuseAbove = uint64_t(1) << 30;
    int live = 0;
};

}  // namespace vorn::test
