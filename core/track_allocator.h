#pragma once
// A system allocator that counts what is live: the process allocator the
// modules run on, and what the shut-down leak check reads.
//
// Each request is wrapped in a header of its own and handed to the embedded
// allocator as size + P at the same alignment (P = max(alignment, 16)), which
// adds its own P. A tracked block of size bytes therefore takes size + 2P
// platform bytes, laid out as
//   [system header + padding P][tracking header + padding P][user bytes]
// and get_allocation_size reports size + 2P (allocate(100, 8) counts 132 bytes,
// allocate(100, 64) counts 228). The tracking header holds the owning
// allocator's address (u64), then the u32 padding P, then 4 unused bytes.
//
// The counters are atomic and no lock is taken, so one instance serves every
// thread.

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "core/system_allocator.h"
#include "core/tracking_header.h"

namespace vorn {

template <class Inner>
class TrackAllocator final : public Allocator {
public:
    void* allocate(uint64_t size, uint32_t alignment) override {
        if (size == 0) return nullptr;
        VORN_ASSERT_MSG(is_power_of_two(alignment), "Track allocator: Non power of two alignment not allowed.");
        uint32_t padding = detail::system_padding(alignment);
        uint64_t innerSize;
        if (!detail::add_padding(size, padding, &innerSize)) return nullptr;
        void* inner = mSystem.allocate(innerSize, alignment);
        if (inner == nullptr) return nullptr;
        mLiveBytes.fetch_add(int64_t(mSystem.get_allocation_size(inner)));
        mLiveCount.fetch_add(1);
        return detail::write_tracking_header(inner, padding, this);
    }

    // The live count is unchanged. When the embedded reallocation fails the
    // counters are restored, the old block stays valid and null is returned.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override {
        if (size == 0 || !is_power_of_two(alignment)) VORN_ASSERT_FAIL("%s", "Track allocator: Null reallocation not supported.");
        if (block == nullptr) return allocate(size, alignment);

        void* oldInner = static_cast<uint8_t*>(block) - detail::read_tracking_padding(block);
        int64_t oldBytes = int64_t(mSystem.get_allocation_size(oldInner));
        uint32_t padding = detail::system_padding(alignment);
        uint64_t innerSize;
        if (!detail::add_padding(size, padding, &innerSize)) return nullptr;

        mLiveBytes.fetch_sub(oldBytes);
        void* inner = mSystem.reallocate(oldInner, innerSize, alignment);
        if (inner == nullptr) {
            mLiveBytes.fetch_add(oldBytes);
            return nullptr;
        }
        void* user = detail::write_tracking_header(inner, padding, this);
        mLiveBytes.fetch_add(int64_t(mSystem.get_allocation_size(inner)));
        return user;
    }

    void deallocate(void* block) override {
        if (block == nullptr) return;
        void* inner = static_cast<uint8_t*>(block) - detail::read_tracking_padding(block);
        int64_t bytes = int64_t(mSystem.get_allocation_size(inner));
        mSystem.deallocate(inner);
        mLiveBytes.fetch_sub(bytes);
        mLiveCount.fetch_sub(1);
    }

    // size + 2P; 0 for null.
    uint64_t get_allocation_size(void* block) override {
        if (block == nullptr) return 0;
        return mSystem.get_allocation_size(static_cast<uint8_t*>(block) - detail::read_tracking_padding(block));
    }

    // Bytes held by live blocks, headers and padding included.
    int64_t get_live_bytes() const { return mLiveBytes.load(); }
    // Blocks allocated and not yet freed.
    int64_t get_live_count() const { return mLiveCount.load(); }

    Inner mSystem;
    std::atomic<int64_t> mLiveBytes{0};
    std::atomic<int64_t> mLiveCount{0};
};

}  // namespace vorn
