/*
 * Tests the debugging variant of the tracking allocator. It numbers allocations in order from 0,
 * records a call stack under each number, and keeps atomic counts of live, allocated and freed
 * bytes and of allocations, deallocations and reallocations. Reallocation keeps a block's number
 * and call stack, while deallocation drops them. Failed or zero-size requests leave the checked
 * counters and the next number unchanged.
 */
#include <gtest/gtest.h>

#include "core/system_allocator.h"
#include "core/track_debug_allocator.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

using DebugAllocator = TrackDebugAllocator<SystemAllocator>;

// Stands in for the platform so that a reallocation can be made to fail.
class FailingReallocSystem : public SystemAllocator {
public:
    // While the flag is set, every reallocation fails and leaves the block untouched.
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override {
        return failReallocate ? nullptr : SystemAllocator::reallocate(block, size, alignment);
    }
    bool failReallocate = false;
};

TEST(TrackDebugAllocator, IdentifiersCallStacksAndCounters) {
    DebugAllocator allocator;
    void* a = allocator.allocate(100, 8);
    void* b = allocator.allocate(100, 64);
    // Numbers are handed out in order from 0. Sizes match the plain tracking allocator: 132 for
    // 100 bytes at 8, and 228 at 64.
    EXPECT_EQ(DebugAllocator::read_id(a), 0u);
    EXPECT_EQ(DebugAllocator::read_id(b), 1u);
    EXPECT_EQ(allocator.get_allocation_size(a), 132u);
    EXPECT_EQ(allocator.get_allocation_size(b), 228u);
    EXPECT_EQ(allocator.mLiveBytes.load(), 132 + 228);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);

    AllocationCallstack stack{};
    // The call stack is looked up by the allocation's number and holds at least one non-zero
    // frame.
    ASSERT_TRUE(allocator.get_callstack(0, &stack));
    EXPECT_GT(stack.frameCount, 0u);
    EXPECT_NE(stack.frames[0], 0u);

    std::memset(a, 0x5A, 100);
    // Growing keeps number 0 and its call stack, counts one reallocation, and moves live bytes to
    // 1032 + 228.
    void* grown = allocator.reallocate(a, 1000, 8);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(DebugAllocator::read_id(grown), 0u);
    EXPECT_EQ(static_cast<uint8_t*>(grown)[99], 0x5A);
    EXPECT_EQ(allocator.mReallocationCount.load(), 1);
    EXPECT_EQ(allocator.mLiveBytes.load(), 1032 + 228);
    EXPECT_TRUE(allocator.get_callstack(0, &stack));

    allocator.deallocate(grown);
    // Freeing removes the call stack, and the allocation count stays at 2 while deallocations
    // rise.
    EXPECT_FALSE(allocator.get_callstack(0, &stack));
    EXPECT_EQ(allocator.mAllocationCount.load(), 2);
    EXPECT_EQ(allocator.mDeallocationCount.load(), 1);
    allocator.deallocate(b);
    EXPECT_EQ(allocator.mAllocationCount.load(), allocator.mDeallocationCount.load());
    EXPECT_EQ(allocator.mLiveBytes.load(), 0);
    // Once both blocks are gone, the allocated and freed totals balance.
    EXPECT_EQ(allocator.mTotalAllocated.load(), allocator.mTotalFreed.load());
}

TEST(TrackDebugAllocator, ZeroSizeAndFailingReallocationChangeNothing) {
    test::CaptureLogger log;
    TrackDebugAllocator<FailingReallocSystem> allocator;
    // A zero-size request returns null without counting an allocation or using up a number.
    EXPECT_EQ(allocator.allocate(0, 8), nullptr);
    EXPECT_EQ(allocator.mAllocationCount.load(), 0);
    EXPECT_EQ(allocator.mNextId.load(), 0u);

    void* block = allocator.allocate(64, 8);
    int64_t live = allocator.mLiveBytes.load();
    int64_t freed = allocator.mTotalFreed.load();
    allocator.mSystem.failReallocate = true;
    // The failed reallocation leaves live and freed bytes, the reallocation count, the block's
    // number and its call stack as they were.
    EXPECT_EQ(allocator.reallocate(block, 4096, 8), nullptr);
    allocator.mSystem.failReallocate = false;
    EXPECT_EQ(allocator.mLiveBytes.load(), live);
    EXPECT_EQ(allocator.mTotalFreed.load(), freed);
    EXPECT_EQ(allocator.mReallocationCount.load(), 0);
    EXPECT_EQ(DebugAllocator::read_id(block), 0u);
    AllocationCallstack stack{};
    EXPECT_TRUE(allocator.get_callstack(0, &stack));
    allocator.deallocate(block);

    // A non-power-of-two alignment logs both the debug allocator's and the system allocator's
    // message and counts no bytes.
    EXPECT_EQ(allocator.allocate(16, 24), nullptr);
    EXPECT_EQ(log.count("Track debug allocator: Non power of two alignment not allowed."), 1u);
    EXPECT_EQ(log.count("System allocator: Non power of two alignment not allowed."), 1u);
    EXPECT_EQ(allocator.mLiveBytes.load(), 0);
}

}  // namespace
}  // namespace vorn
