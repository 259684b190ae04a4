/*
 * Tests the arena allocator, which takes one block from a parent allocator at construction and
 * hands out aligned pieces of it by bumping an offset. Each piece is preceded by a header
 * recording the previous offset, the padding and the total size. Freeing only decrements a live
 * count; the offset rewinds to zero once that count reaches zero. The tests read the internals
 * `mMemory` and `mOffset` directly, and check log output through a CaptureLogger.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "core/arena_allocator.h"
#include "core/region_header.h"
#include "tests/core/aligned_parent.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

// Exact message the tests count in the log whenever an allocation does not fit.
constexpr const char* kOutOfMemory = "Arena Allocator: Out of memory.";

TEST(ArenaAllocator, AllocateWritesHeaderAndLastFreeRewinds) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    {
        // Construction makes exactly one request to the parent: the whole block, at alignment 8.
        ArenaAllocator arena(&parent, 1024);
        ASSERT_EQ(parent.requests.size(), 1u);
        EXPECT_EQ(parent.requests[0].size, 1024u);
        EXPECT_EQ(parent.requests[0].alignment, 8u);
        uint8_t* start = arena.mMemory.mData;

        // Even at offset 0 the block starts 16 bytes in, leaving room for the header, so the
        // offset becomes 16 + 100 = 116.
        void* a = arena.allocate(100, 16);
        EXPECT_EQ(a, start + 16);
        EXPECT_EQ(arena.mOffset, 116u);
        EXPECT_EQ(arena.get_live_count(), 1u);
        // The reported size is the total consumed, padding plus payload (16 + 100), not the 100
        // requested.
        EXPECT_EQ(arena.get_allocation_size(a), 116u);
        detail::RegionHeader header = detail::read_region_header(a);
        // `previous` is the offset before this allocation, here 0.
        EXPECT_EQ(header.previous, 0u);
        EXPECT_EQ(header.padding, 16u);
        EXPECT_EQ(header.total, 116u);

        // base = start + 116: (116 + 16) mod 64 = 4, so the padding is 64 + 16 - 4.
        void* b = arena.allocate(8, 64);
        // 116 + 76 = 192, so b ends at 200, which is the offset checked below.
        EXPECT_EQ(b, start + 116 + 76);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
        EXPECT_EQ(detail::read_region_header(b).previous, 116u);
        EXPECT_EQ(arena.mOffset, 116u + 76u + 8u);

        arena.deallocate(a);  // one still live: nothing moves
        EXPECT_EQ(arena.mOffset, 200u);
        EXPECT_EQ(arena.get_live_count(), 1u);
        // Freeing the last live allocation resets the offset to 0 regardless of the order of
        // frees.
        arena.deallocate(b);
        EXPECT_EQ(arena.mOffset, 0u);
        EXPECT_EQ(arena.get_live_count(), 0u);
        // After the rewind, the same request lands at the same address again.
        EXPECT_EQ(arena.allocate(100, 16), start + 16);
        // A zero-size request returns null and is not counted, so the live count stays at 1
        // through the next two lines.
        EXPECT_EQ(arena.allocate(0, 16), nullptr);
        arena.deallocate(nullptr);
        EXPECT_EQ(arena.get_live_count(), 1u);
        EXPECT_EQ(arena.get_allocation_size(nullptr), 0u);
    }
    // The arena's destructor has returned its block, so the parent has nothing outstanding.
    EXPECT_EQ(parent.live, 0);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

// Each size is tried on a fresh 256-byte arena at alignment 8, where an allocation consumes size +
// 16. It fits only if that sum is strictly below 256, and 64-bit sizes must not be truncated into
// a small value that seems to fit.
TEST(ArenaAllocator, FitTestIsStrictAndNeverWraps) {
    struct Case {
        uint64_t size;
        bool fits;
    } cases[] = {
        {239, true},
        {240, false},  // 240 + 16 would end exactly at the block's end
        {256, false},
        {(uint64_t(1) << 32) - 16, false},  // would wrap to 0 in 32 bits
        {(uint64_t(1) << 32) + 8, false},
        {UINT64_MAX, false},
        {UINT64_MAX - 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        test::CaptureLogger log;
        test::AlignedParent parent;
        ArenaAllocator arena(&parent, 256);
        void* block = arena.allocate(c.size, 8);
        EXPECT_EQ(block != nullptr, c.fits);
        EXPECT_EQ(log.count(kOutOfMemory), c.fits ? 0u : 1u);
        // On success the offset is exactly size + 16; on failure nothing is consumed.
        EXPECT_EQ(arena.mOffset, c.fits ? uint32_t(c.size) + 16 : 0u);
        EXPECT_EQ(arena.get_live_count(), c.fits ? 1u : 0u);
    }
}

// Reallocation always takes a fresh allocation and copies into it; it never extends in place.
TEST(ArenaAllocator, ReallocateCopiesIntoANewAllocation) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    ArenaAllocator arena(&parent, 512);
    auto* a = static_cast<uint8_t*>(arena.allocate(32, 8));
    for (int i = 0; i < 32; ++i) a[i] = uint8_t(100 + i);

    auto* grown = static_cast<uint8_t*>(arena.reallocate(a, 64, 8));
    ASSERT_NE(grown, nullptr);
    // A 32-byte block at alignment 8 consumes 48 bytes, so the 64-byte copy lands after it and
    // consumes 80 more.
    EXPECT_GT(grown, a);
    EXPECT_EQ(arena.mOffset, 48u + 80u);  // the old bytes are not reclaimed
    // The old block no longer counts as live, so the count stays at one.
    EXPECT_EQ(arena.get_live_count(), 1u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(grown[i], uint8_t(100 + i));

    auto* shrunk = static_cast<uint8_t*>(arena.reallocate(grown, 4, 8));
    ASSERT_NE(shrunk, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shrunk[i], uint8_t(100 + i));
    // Shrinking also allocates anew: 4 bytes + 16 bytes of padding = 20.
    EXPECT_EQ(arena.get_allocation_size(shrunk), 20u);
    EXPECT_EQ(arena.get_live_count(), 1u);

    // Size 0: null, the block stays valid and counted.
    EXPECT_EQ(arena.reallocate(shrunk, 0, 8), nullptr);
    EXPECT_EQ(arena.get_live_count(), 1u);
    EXPECT_EQ(shrunk[3], 103);

    // Null block: an ordinary allocation, counted.
    void* fresh = arena.reallocate(nullptr, 8, 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(arena.get_live_count(), 2u);

    // Out of memory (also for sizes past 32 bits): null, message, old block intact.
    uint32_t offset = arena.mOffset;
    // 512 exceeds the whole block; (2^32 - 8) + 16 would wrap to 8 in 32 bits; UINT64_MAX
    // overflows any addition.
    for (uint64_t size : {uint64_t(512), (uint64_t(1) << 32) - 8, UINT64_MAX}) {
        EXPECT_EQ(arena.reallocate(shrunk, size, 8), nullptr) << size;
        EXPECT_EQ(arena.mOffset, offset);
    }
    // One out-of-memory message per failed reallocation.
    EXPECT_EQ(log.count(kOutOfMemory), 3u);
    EXPECT_EQ(shrunk[0], 100);
    EXPECT_EQ(arena.get_live_count(), 2u);
}

// A second free of the same pointer finds no live allocations: it logs once and leaves the count
// and the offset at zero instead of underflowing.
TEST(ArenaAllocator, FreeWithNoLiveAllocationAsserts) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    ArenaAllocator arena(&parent, 128);
    void* a = arena.allocate(8, 8);
    arena.deallocate(a);
    arena.deallocate(a);
    EXPECT_EQ(log.count("ArenaAllocator: deallocate called with no live allocations."), 1u);
    EXPECT_EQ(arena.get_live_count(), 0u);
    EXPECT_EQ(arena.mOffset, 0u);
}

// `owns` tests the half-open range [start, start + 256).
TEST(ArenaAllocator, OwnsCoversExactlyTheBlock) {
    test::AlignedParent parent;
    ArenaAllocator arena(&parent, 256);
    uint8_t* start = arena.mMemory.mData;
    EXPECT_TRUE(arena.owns(start));
    EXPECT_TRUE(arena.owns(start + 255));
    EXPECT_FALSE(arena.owns(start + 256));
    EXPECT_FALSE(arena.owns(start - 1));
    EXPECT_FALSE(arena.owns(nullptr));
    int onStack = 0;
    EXPECT_FALSE(arena.owns(&onStack));
}

// A zero-sized block and a block the parent refuses both leave the arena empty. Each allocation
// then logs one index assertion and one out-of-memory message.
TEST(ArenaAllocator, EmptyOrRefusedBlockFailsEveryAllocation) {
    for (uint32_t size : {0u, 4096u}) {
        SCOPED_TRACE(size);
        test::CaptureLogger log;
        test::AlignedParent parent;
        parent.refuseAbove = 1024;  // the 4096-byte block is refused
        ArenaAllocator arena(&parent, size);
        EXPECT_EQ(arena.mMemory.mSize, 0u);
        EXPECT_EQ(arena.allocate(8, 8), nullptr);
        EXPECT_EQ(log.count("Assertion failed: i < mSize"), 1u);
        EXPECT_EQ(log.count(kOutOfMemory), 1u);
        EXPECT_FALSE(arena.owns(nullptr));
    }
}

// Four threads allocate concurrently from one arena, and the test checks that no bytes are handed
// out twice.
TEST(ArenaAllocator, ConcurrentAllocationsDoNotOverlap) {
    test::AlignedParent parent;
    ArenaAllocator arena(&parent, 1 << 20);
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<uint8_t*>> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto* b = static_cast<uint8_t*>(arena.allocate(48, 16));
                // Each thread stamps its index into every byte, so an overlap would show as a
                // foreign marker below.
                std::memset(b, t, 48);
                blocks[size_t(t)].push_back(b);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(arena.get_live_count(), uint32_t(kThreads * kEach));
    // Each 48-byte request at alignment 16 consumes 64 bytes: 800 × 64 = 51200.
    EXPECT_EQ(arena.mOffset, uint32_t(kThreads * kEach * 64));
    std::vector<uint8_t*> all;
    for (int t = 0; t < kThreads; ++t)
        for (uint8_t* b : blocks[size_t(t)]) {
            EXPECT_EQ(b[0], t);
            EXPECT_EQ(b[47], t);
            all.push_back(b);
        }
    std::sort(all.begin(), all.end());
    // Sorted, neighbouring blocks must be at least 64 bytes apart, one full allocation each.
    for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i] - all[i - 1], 64);
    // Freeing all 800 brings the live count to zero, which rewinds the offset.
    for (uint8_t* b : all) arena.deallocate(b);
    EXPECT_EQ(arena.mOffset, 0u);
}

}  // namespace
}  // namespace vorn
