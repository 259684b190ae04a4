#pragma once
// A heap allocator for tests that records every request, can be told to fail,
// and knows whether everything it handed out came back.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/allocator.h"

namespace vorn::test {

class CountingAllocator final : public Allocator {
public:
    ~CountingAllocator() override {
        for (auto& [block, size] : mLive) std::free(block);
    }

    void* allocate(uint64_t size, uint32_t alignment) override {
        ++allocateCalls;
        requests.push_back(size);
        if (allocateCalls == failCall) return nullptr;
        if (size == 0 || failNext > 0) {
            if (failNext > 0) --failNext;
            return nullptr;
        }
        if (size > byteLimit || liveBytes > byteLimit - size) return nullptr;
        void* block = nullptr;
        if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0) return nullptr;
        mLive[block] = size;
        liveBytes += size;
        if (liveBytes > peakBytes) peakBytes = liveBytes;
        return block;
    }

    void* reallocate(void* block, uint64_t size, uint32_t alignment) override {
        void* fresh = allocate(size, alignment);
        if (fresh == nullptr) return nullptr;
        if (block != nullptr) {
            uint64_t old = mLive[block];
            std::memcpy(fresh, block, old < size ? old : size);
            deallocate(block);
        }
        return fresh;
    }

    void deallocate(void* block) override {
        ++deallocateCalls;
        if (block == nullptr) return;
        auto it = mLive.find(block);
        if (it == mLive.end()) {
            ++foreignFrees;
            return;
        }
        std::free(block);
        liveBytes -= it->second;
        mLive.erase(it);
    }

    uint64_t get_allocation_size(void* block) override {
        auto it = mLive.find(block);
        return it == mLive.end() ? 0 : it->second;
    }

    size_t live_count() const { return mLive.size(); }

    std::vector<uint64_t> requests;
    uint64_t allocateCalls = 0;
    uint64_t deallocateCalls = 0;
    uint64_t foreignFrees = 0;
    int failNext = 0;
    // The one request refused, by its number (allocateCalls after it is made).
    uint64_t failCall = 0;
    // Requests that would take the live bytes past this are refused.
    uint64_t byteLimit = UINT64_MAX;
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;  // the most liveBytes ever held

private:
    std::unordered_map<void*, uint64_t> mLive;
};

}  // namespace vorn::test
