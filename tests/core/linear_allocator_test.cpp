/*
 * Exercises a bump allocator that takes one block from a parent allocator and hands out pieces of
 * it by moving an offset forward. Each allocation first rounds the offset up to the requested
 * alignment and fails, logging out of memory, unless the piece ends strictly below the capacity.
 * Nothing is freed singly: memory comes back only through reset or a LinearAllocatorScope, which
 * records the offset on entry and rewinds to it. A scope that locks the allocator stops resets and
 * every rewind until it ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/linear_allocator.h"
#include "core/linear_allocator_scope.h"
#include "tests/core/aligned_parent.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

// Messages the tests count in the captured log, matched character for character.
constexpr const char* kOutOfMemory = "LinearAllocator: linear allocator out of memory.";
constexpr const char* kLockedReset = "Linear Allocator: Cannot reset a locked linear allocator.";

TEST(LinearAllocator, BumpsWithAlignmentAndAStrictFitTest) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    {
        LinearAllocator linear(&parent, 64);
        // Start of the block taken from the parent; every expected address below is an offset from
        // it.
        uint8_t* start = linear.mMemory.mData;
        EXPECT_EQ(linear.allocate(10, 1), start);
        // The offset 10 is rounded up to 16 for 8-byte alignment, and the 4 bytes then leave the
        // offset at 20.
        EXPECT_EQ(linear.allocate(4, 8), start + 16);
        EXPECT_EQ(linear.mOffset, 20u);
        // A zero-byte request returns null.
        EXPECT_EQ(linear.allocate(0, 8), nullptr);

        EXPECT_EQ(linear.allocate(44, 1), nullptr);  // 20 + 44 is not below 64
        EXPECT_EQ(log.count(kOutOfMemory), 1u);
        EXPECT_EQ(linear.mOffset, 20u);
        // 20 + 43 = 63 is below 64, so this fits and fills all but the last byte.
        EXPECT_EQ(linear.allocate(43, 1), start + 20);
        EXPECT_EQ(linear.mOffset, 63u);
        // The allocator keeps no per-allocation sizes, so it reports 0.
        EXPECT_EQ(linear.get_allocation_size(start), 0u);
        linear.deallocate(start);  // no single frees
        EXPECT_EQ(linear.mOffset, 63u);
    }
    // Destroying the allocator gave its block back to the parent.
    EXPECT_EQ(parent.live, 0);
}

// Each size would look as if it fits if the end were truncated to 32 bits or wrapped at 64; for
// example, UINT64_MAX - 3 added to the aligned offset 8 wraps to 4. Every one must fail and leave
// the offset at 4.
TEST(LinearAllocator, HugeRequestsFailInsteadOfWrapping) {
    for (uint64_t size : {uint64_t(64), (uint64_t(1) << 32) - 4, (uint64_t(1) << 32) + 1, UINT64_MAX, UINT64_MAX - 3}) {
        SCOPED_TRACE(size);
        test::CaptureLogger log;
        test::AlignedParent parent;
        LinearAllocator linear(&parent, 64);
        ASSERT_NE(linear.allocate(4, 1), nullptr);
        EXPECT_EQ(linear.allocate(size, 8), nullptr);
        EXPECT_EQ(log.count(kOutOfMemory), 1u);
        EXPECT_EQ(linear.mOffset, 4u);
    }
}

TEST(LinearAllocator, RefusesReallocationAndKeepsTheBlock) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    LinearAllocator linear(&parent, 128);
    auto* block = static_cast<uint8_t*>(linear.allocate(8, 8));
    block[0] = 42;
    // The failed reallocation neither moves nor frees the old block, and the offset stays put.
    EXPECT_EQ(linear.reallocate(block, 16, 8), nullptr);
    EXPECT_EQ(log.count("Linear allocator doesn't allow reallocations."), 1u);
    EXPECT_EQ(block[0], 42);
    EXPECT_EQ(linear.mOffset, 8u);
}

TEST(LinearAllocator, EmptyBlockReportsOutOfMemory) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    LinearAllocator linear(&parent, 0);
    EXPECT_EQ(linear.allocate(1, 1), nullptr);
    // A zero-sized block logs both a failed index assertion and out of memory.
    EXPECT_EQ(log.count("Assertion failed: i < mSize"), 1u);
    EXPECT_EQ(log.count(kOutOfMemory), 1u);
}

TEST(LinearAllocator, ResetMovesTheOffsetOnlyWhenUnlocked) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    LinearAllocator linear(&parent, 256);
    linear.allocate(100, 1);
    // Unlocked, reset may move the offset anywhere (back from 100 to 40 here) without logging.
    linear.reset(40);
    EXPECT_EQ(linear.mOffset, 40u);
    EXPECT_EQ(log.lines.size(), 0u);

    // A locked allocator refuses: memory handed out under the lock stays put.
    LinearAllocatorScope scope(&linear);
    // The offset 40 is already 8-aligned, so this takes bytes 40 to 55 and leaves the offset at
    // 56.
    auto* live = static_cast<uint8_t*>(linear.allocate(16, 8));
    std::memset(live, 0x77, 16);
    linear.reset(0);
    EXPECT_EQ(log.count(kLockedReset), 1u);
    EXPECT_EQ(linear.mOffset, 56u);
    // The refused reset kept the offset at 56, so this lands after the live bytes and the check
    // below shows they still hold 0x77.
    auto* next = static_cast<uint8_t*>(linear.allocate(16, 8));
    std::memset(next, 0x11, 16);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(live[i], 0x77);
}

// A Plain scope records the offset as its mark but does not lock. Both rewind and its destructor
// return the offset to that mark.
TEST(LinearAllocatorScope, PlainScopeRewindsToItsMark) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    LinearAllocator linear(&parent, 1024);
    linear.allocate(10, 1);
    {
        LinearAllocatorScope outer(&linear, LinearAllocatorScope::Plain);
        EXPECT_EQ(outer.mMark, 10u);
        EXPECT_FALSE(outer.mOwnsLock);
        EXPECT_FALSE(linear.mLocked);
        linear.allocate(100, 1);
        {
            LinearAllocatorScope inner(&linear, LinearAllocatorScope::Plain);
            linear.allocate(200, 1);
        }
        // The inner scope's destructor undid its 200 bytes, going back from 310 to 110.
        EXPECT_EQ(linear.mOffset, 110u);
        outer.rewind();
        EXPECT_EQ(linear.mOffset, 10u);
        linear.allocate(5, 1);
    }
    // The outer scope's destructor rewound past the 5 bytes taken after its explicit rewind.
    EXPECT_EQ(linear.mOffset, 10u);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

// The outermost scope, built without a mode, takes the lock. While it holds it, neither a nested
// Plain scope nor a nested Locking scope (which cannot own the lock) rewinds, so everything
// allocated inside survives until the top scope ends.
TEST(LinearAllocatorScope, NestedScopesInsideALockingScopeDoNotRewind) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    LinearAllocator linear(&parent, 1024);
    linear.allocate(10, 1);
    {
        LinearAllocatorScope top(&linear);
        EXPECT_TRUE(top.mOwnsLock);
        EXPECT_TRUE(linear.mLocked);
        EXPECT_EQ(top.mMark, 10u);
        void* kept = nullptr;
        {
            LinearAllocatorScope plain(&linear, LinearAllocatorScope::Plain);
            kept = linear.allocate(100, 1);
            {
                LinearAllocatorScope nestedLocking(&linear, LinearAllocatorScope::Locking);
                EXPECT_FALSE(nestedLocking.mOwnsLock);
                linear.allocate(50, 1);
                nestedLocking.rewind();
                // 10 + 100 + 50 = 160: the nested rewind left the 50 bytes in place.
                EXPECT_EQ(linear.mOffset, 160u);
            }
            EXPECT_EQ(linear.mOffset, 160u);
        }
        EXPECT_EQ(linear.mOffset, 160u);
        EXPECT_NE(kept, nullptr);
        // rewind does nothing to a locked allocator, even from the owner.
        top.rewind();
        EXPECT_EQ(linear.mOffset, 160u);
    }
    EXPECT_FALSE(linear.mLocked);
    // The owning scope's destructor releases the lock and rewinds to its mark of 10.
    EXPECT_EQ(linear.mOffset, 10u);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST(LinearAllocatorScope, NullAllocatorIsReportedAndHarmless) {
    test::CaptureLogger log;
    {
        LinearAllocatorScope scope(nullptr);
        scope.rewind();
    }
    // A null allocator yields one assertion; the later rewind and the destructor log nothing more.
    EXPECT_EQ(log.assertion_count(), 1u);
}

}  // namespace
}  // namespace vorn
