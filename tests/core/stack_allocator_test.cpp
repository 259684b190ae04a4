/*
 * Checks StackAllocator, which carves blocks from one buffer of the requested size taken from a
 * parent and frees them last-in-first-out. Each block follows a 16-byte region header whose
 * previous field holds the top from before the block, and deallocation restores that top. The
 * tests read mMemory, mTop and the header directly. AlignedParent counts live parent blocks, and
 * CaptureLogger shows which failures log.
 */
#include <gtest/gtest.h>

#include "core/region_header.h"
#include "core/stack_allocator.h"
#include "tests/core/aligned_parent.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

constexpr const char* kWrongOrder = "StackAllocator: deallocate called in the wrong order.";

TEST(StackAllocator, FillsExactlyAndThenReturnsNullSilently) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    {
        StackAllocator stack(&parent, 64);
        uint8_t* start = stack.mMemory.mData;
        void* block = stack.allocate(48, 8);
        // Header 16 plus 48 fills the 64 bytes exactly, and the reported size includes the header.
        EXPECT_EQ(block, start + 16);
        EXPECT_EQ(stack.mTop, 64u);
        EXPECT_EQ(stack.get_allocation_size(block), 64u);
        EXPECT_EQ(stack.allocate(1, 1), nullptr);
        stack.deallocate(block);
        EXPECT_EQ(stack.mTop, 0u);
    }
    // Destroying the stack returned its buffer to the parent.
    EXPECT_EQ(parent.live, 0);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST(StackAllocator, RequestsPastTheEndFailWithoutWrapping) {
    test::CaptureLogger log;
    // 49 is one past what fits; the others lie near 2^32 and 2^64, where adding header and
    // alignment would wrap, and each must fail with mTop unchanged.
    for (uint64_t size : {uint64_t(49), (uint64_t(1) << 32) - 16, (uint64_t(1) << 32) + 8, UINT64_MAX, UINT64_MAX - 15}) {
        test::AlignedParent parent;
        StackAllocator stack(&parent, 64);
        EXPECT_EQ(stack.allocate(size, 8), nullptr) << size;
        EXPECT_EQ(stack.mTop, 0u);
    }
    test::AlignedParent parent;
    StackAllocator empty(&parent, 0);
    // A zero-capacity stack refuses every request, without logging.
    EXPECT_EQ(empty.allocate(8, 8), nullptr);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST(StackAllocator, FreesInOrderAndCatchesTheWrongOrder) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    StackAllocator stack(&parent, 1024);
    void* a = stack.allocate(10, 8);  // 16 + 10
    void* b = stack.allocate(20, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
    // After a, the top is 16 + 10 = 26, which b's header records.
    EXPECT_EQ(detail::read_region_header(b).previous, 26u);
    uint32_t afterB = stack.mTop;
    void* c = stack.allocate(5, 4);
    stack.deallocate(c);
    // Freeing the top block restores the top exactly as it was before it.
    EXPECT_EQ(stack.mTop, afterB);
    stack.deallocate(b);
    EXPECT_EQ(stack.mTop, 26u);
    // Null is ignored and logs nothing.
    stack.deallocate(nullptr);
    EXPECT_EQ(log.lines.size(), 0u);

    b = stack.allocate(20, 32);
    stack.deallocate(a);  // under b: discards both
    // Freeing a below b logs once and unwinds to a's previous top, 0, dropping b too; the next
    // equal request then gets a's address back.
    EXPECT_EQ(log.count(kWrongOrder), 1u);
    EXPECT_EQ(stack.mTop, 0u);
    EXPECT_EQ(stack.allocate(10, 8), a);
}

TEST(StackAllocator, RefusesReallocation) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    StackAllocator stack(&parent, 128);
    void* a = stack.allocate(8, 8);
    EXPECT_EQ(stack.reallocate(a, 16, 8), nullptr);
    EXPECT_EQ(log.count("Stack allocator doesn't allow reallocations."), 1u);
    // The refused call leaves the block in place: 16 header + 8 bytes.
    EXPECT_EQ(stack.mTop, 24u);
    EXPECT_EQ(stack.get_allocation_size(nullptr), 0u);
}

}  // namespace
}  // namespace vorn
