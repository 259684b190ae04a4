#pragma once
// A tracking allocator for leak hunting: every block gets a 32-bit identifier
// in the third field of its header, and the call stack of every live block is
// kept in a map so that a leak can be attributed to the code that made it.
//
// Same layout and accounting as TrackAllocator (size + 2P, P = max(alignment,
// 16)); the map's storage comes from the embedded system allocator, so the
// map itself is not counted. Slow by design: each call takes a mutex and walks
// the call stack.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/callstack.h"
#include "core/hash_map.h"
#include "core/log.h"
#include "core/system_allocator.h"
#include "core/tracking_header.h"

namespace vorn {

struct AllocationCallstack {
    uint64_t frames[16];
    uint32_t frameCount;
};

template <class Inner>
class TrackDebugAllocator final : public Allocator {
public:
    TrackDebugAllocator() : mCallstacks(&mSystem) {}
    ~TrackDebugAllocator() override { mCallstacks.deallocate(); }

    void* allocate(uint64_t size, uint32_t alignment) override {
        if (size == 0) return nullptr;
        VORN_ASSERT_MSG(is_power_of_two(alignment), "Track debug allocator: Non power of two alignment not allowed.");
        uint32_t padding = detail::system_padding(alignment);
        uint64_t innerSize;
        if (!detail::add_padding(size, padding, &innerSize)) return nullptr;
        void* inner = mSystem.allocate(innerSize, alignment);
        if (inner == nullptr) return nullptr;
        void* user = adopt_block(inner, padding, mNextId.fetch_add(1));
        mAllocationCount.fetch_add(1);
        return user;
    }

    // Keeps the identifier and captures the call stack again. A failing inner
    // reallocation restores the counters and leaves the old block valid.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override {
        if (size == 0 || !is_power_of_two(alignment)) VORN_ASSERT_FAIL("%s", "Track debug allocator: Null reallocation not supported.");
        if (block == nullptr) return allocate(size, alignment);

        uint32_t id = read_id(block);
        void* oldInner = static_cast<uint8_t*>(block) - detail::read_tracking_padding(block);
        int64_t oldBytes = int64_t(mSystem.get_allocation_size(oldInner));
        uint32_t padding = detail::system_padding(alignment);
        uint64_t innerSize;
        if (!detail::add_padding(size, padding, &innerSize)) return nullptr;

        mTotalFreed.fetch_add(oldBytes);
        mLiveBytes.fetch_sub(oldBytes);
        void* inner = mSystem.reallocate(oldInner, innerSize, alignment);
        if (inner == nullptr) {
            mTotalFreed.fetch_sub(oldBytes);
            mLiveBytes.fetch_add(oldBytes);
            return nullptr;
        }
        void* user = adopt_block(inner, padding, id);
        mReallocationCount.fetch_add(1);
        return user;
    }

    void deallocate(void* block) override {
        if (block == nullptr) return;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCallstacks.erase(read_id(block));
        }
        void* inner = static_cast<uint8_t*>(block) - detail::read_tracking_padding(block);
        int64_t bytes = int64_t(mSystem.get_allocation_size(inner));
        mSystem.deallocate(inner);
        mTotalFreed.fetch_add(bytes);
        mLiveBytes.fetch_sub(bytes);
        mDeallocationCount.fetch_add(1);
    }

    uint64_t get_allocation_size(void* block) override {
        if (block == nullptr) return 0;
        return mSystem.get_allocation_size(static_cast<uint8_t*>(block) - detail::read_tracking_padding(block));
    }

    // The identifier stored in a block's header.
    static uint32_t read_id(const void* block) { return detail::read_tracking_id(block); }

    // The call stack recorded for a live identifier; false when it is not live.
    bool get_callstack(uint32_t id, AllocationCallstack* out) {
        std::lock_guard<std::mutex> lock(mMutex);
        const AllocationCallstack* found = mCallstacks.find_value(id);
        if (found == nullptr) return false;
        *out = *found;
        return true;
    }

    // Logs every live allocation with its call stack at the given level.
    void report_live(uint32_t level) {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto& entry : mCallstacks) {
            VORN_LOG(level, "Memory", "Live allocation %u:", entry.key);
            void* frames[16];
            for (uint32_t i = 0; i < 16; ++i) frames[i] = reinterpret_cast<void*>(uintptr_t(entry.value.frames[i]));
            print_callstack(frames, entry.value.frameCount, level);
        }
    }

    Inner mSystem;
    std::atomic<int64_t> mTotalAllocated{0};
    std::atomic<int64_t> mTotalFreed{0};
    std::atomic<int64_t> mLiveBytes{0};
    std::atomic<int64_t> mAllocationCount{0};
    std::atomic<int64_t> mReallocationCount{0};
    std::atomic<int64_t> mDeallocationCount{0};
    std::mutex mMutex;
    HashMap<uint32_t, AllocationCallstack> mCallstacks;
    std::atomic<uint32_t> mNextId{0};

private:
    // Writes the header of a fresh inner block, records its call stack and
    // counts its bytes as allocated and live; returns the user address.
    void* adopt_block(void* inner, uint32_t padding, uint32_t id) {
        void* user = detail::write_tracking_header(inner, padding, this);
        detail::write_tracking_id(user, id);
        record_callstack(id);
        int64_t bytes = int64_t(mSystem.get_allocation_size(inner));
        mTotalAllocated.fetch_add(bytes);
        mLiveBytes.fetch_add(bytes);
        return user;
    }

    void record_callstack(uint32_t id) {
        std::lock_guard<std::mutex> lock(mMutex);
        uint32_t slot = mCallstacks.find_or_insert_slot(id);
        if (slot == decltype(mCallstacks)::kNotFound) return;
        AllocationCallstack& stack = mCallstacks.value_at(slot);
        void* frames[16] = {};
        int32_t captured = capture_callstack(frames, 16);
        stack.frameCount = captured > 0 ? uint32_t(captured) : 0;
        for (uint32_t i = 0; i < 16; ++i) stack.frames[i] = uint64_t(reinterpret_cast<uintptr_t>(frames[i]));
    }
};

}  // namespace vorn
