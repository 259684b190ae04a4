/*
 * Tests the bitmap allocator, which divides a region from its parent into equal blocks and tracks
 * each block with one bit in 64-bit words. Allocation returns the lowest free block. Freeing any
 * address inside a block clears that block's bit; addresses outside the region are logged and
 * ignored.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/bitmap_allocator.h"
#include "tests/core/aligned_parent.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

constexpr const char* kForeign = "BitmapAllocator: Memory was not allocated by this allocator.";

TEST(BitmapAllocator, HandsOutTheLowestFreeBlock) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    {
        BitmapAllocator bitmap(&parent, 4096, 8);
        // Two parent requests; the second is the region itself, block size × count at alignment
        // 64.
        ASSERT_EQ(parent.requests.size(), 2u);
        EXPECT_EQ(parent.requests[1].size, 4096u * 8u);
        EXPECT_EQ(parent.requests[1].alignment, 64u);
        EXPECT_GE(bitmap.mBitmap.mCapacity, 10u);
        uint8_t* region = bitmap.mRegion;

        // Rejected: larger than a block, alignment above the region's 64, and zero size.
        EXPECT_EQ(bitmap.allocate(5000, 8), nullptr);
        EXPECT_EQ(bitmap.allocate(16, 128), nullptr);
        EXPECT_EQ(bitmap.allocate(0, 8), nullptr);
        EXPECT_EQ(bitmap.allocate(4096, 64), region);
        EXPECT_EQ(bitmap.allocate(1, 1), region + 4096);
        // An interior address frees the block containing it, here block 0.
        bitmap.deallocate(region + 10);
        EXPECT_EQ(bitmap.allocate(16, 8), region);
        // Blocks 0 and 1 are taken, so the lowest free block is 2.
        EXPECT_EQ(bitmap.allocate(16, 8), region + 2 * 4096);
        // Reports the block size whatever the pointer, even null.
        EXPECT_EQ(bitmap.get_allocation_size(nullptr), 4096u);
    }
    EXPECT_EQ(parent.live, 0);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST(BitmapAllocator, UsesEveryBlockAcrossWordsAndNoMore) {
    test::AlignedParent parent;
    // 70 blocks need two 64-bit words.
    BitmapAllocator bitmap(&parent, 32, 70);
    EXPECT_EQ(bitmap.mBitmap.mSize, 2u);
    std::set<void*> seen;
    for (int i = 0; i < 70; ++i) {
        void* block = bitmap.allocate(32, 8);
        ASSERT_EQ(block, bitmap.mRegion + i * 32);
        seen.insert(block);
    }
    EXPECT_EQ(seen.size(), 70u);
    EXPECT_EQ(bitmap.allocate(1, 1), nullptr);  // bits 70..127 of the last word are not blocks
    // The last byte of block 65 frees that whole block.
    bitmap.deallocate(bitmap.mRegion + 65 * 32 + 31);
    EXPECT_EQ(bitmap.allocate(8, 8), bitmap.mRegion + 65 * 32);
    EXPECT_EQ(bitmap.allocate(8, 8), nullptr);
}

TEST(BitmapAllocator, ForeignAddressesAssertAndChangeNothing) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    BitmapAllocator bitmap(&parent, 64, 4);
    void* first = bitmap.allocate(8, 8);
    int onStack = 0;
    // Null, one byte before the region, one past its end (4 × 64), and a stack address.
    for (void* foreign : {static_cast<void*>(nullptr), static_cast<void*>(bitmap.mRegion - 1),
                          static_cast<void*>(bitmap.mRegion + 4 * 64), static_cast<void*>(&onStack)})
        bitmap.deallocate(foreign);
    EXPECT_EQ(log.count(kForeign), 4u);
    // Only block 0's bit is still set.
    EXPECT_EQ(bitmap.mBitmap.mData[0], 1u);
    EXPECT_EQ(bitmap.allocate(8, 8), static_cast<uint8_t*>(first) + 64);

    // Reallocation is unsupported: it returns null and logs.
    EXPECT_EQ(bitmap.reallocate(first, 8, 8), nullptr);
    EXPECT_EQ(log.count("BitmapAllocator doesn't allow for reallocations"), 1u);
}

TEST(BitmapAllocator, RegionSizeIsComputedInSixtyFourBits) {
    test::CaptureLogger log;
    test::AlignedParent parent;
    // 65537 × 65536 wraps to 65536 in 32 bits: a region that small would be
    // overrun by the blocks the bitmap hands out.
    BitmapAllocator bitmap(&parent, 65537, 65536);
    // 4,295,032,832 bytes are requested, the full 64-bit product.
    EXPECT_EQ(parent.requests.back().size, 65537ull * 65536ull);
    EXPECT_EQ(bitmap.mRegion, nullptr);  // refused by the parent
    EXPECT_EQ(bitmap.allocate(8, 8), nullptr);
    // With no region, even null counts as foreign.
    bitmap.deallocate(nullptr);
    EXPECT_EQ(log.count(kForeign), 1u);
}

}  // namespace
}  // namespace vorn
