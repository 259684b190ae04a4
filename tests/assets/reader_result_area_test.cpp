/*
 * Tests ResultAreaAllocator and map_result_area, which maps a byte range of a result file into
 * memory. The allocator gives that mapped area out as one block and sends every other request to a
 * backing allocator. The fixture makes a sparse memfd of a header plus the area, maps the area,
 * and each test builds an allocator over it, with a SystemAllocator as backing. The tests check
 * four things: only a request of the area's exact size and a modest alignment gets the area;
 * writes through it land in the file; freeing or growing the block makes it free again; and a
 * mapping past the file's end, or of zero bytes, is refused.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "assets/reader_result_area.h"
#include "core/system_allocator.h"

namespace vorn {
namespace {

// A multiple of the page size, as an mmap offset must be.
constexpr uint64_t kAreaOffset = 65536;
// 3 MiB, so the page loop below writes 768 pages (3 << 20 / 4096).
constexpr uint64_t kAreaBytes = uint64_t(3) << 20;

// A result file as the engine makes one: sparse, the area after a header.
class ResultArea : public ::testing::Test {
protected:
    void SetUp() override {
        // An anonymous in-memory file; ftruncate only sets its length, so neither the header nor
        // the area is ever written with real data.
        mFile = memfd_create("result-area-test", MFD_CLOEXEC);
        ASSERT_GE(mFile, 0);
        ASSERT_EQ(ftruncate(mFile, off_t(kAreaOffset + kAreaBytes)), 0);
        // Only the area is mapped, not the header before it.
        mArea = map_result_area(mFile, kAreaOffset, kAreaBytes);
        ASSERT_NE(mArea, nullptr);
    }
    void TearDown() override {
        // Unmapped with the same length it was mapped with.
        if (mArea != nullptr) munmap(mArea, kAreaBytes);
        if (mFile >= 0) close(mFile);
    }

    int mFile = -1;
    uint8_t* mArea = nullptr;
    // Serves every request the area does not.
    SystemAllocator mBacking;
};

TEST_F(ResultArea, TheTexelsBlockIsTheFilesAreaOnceAndEveryOtherBlockIsTheBackingAllocators) {
    ResultAreaAllocator allocator(&mBacking, mArea, kAreaBytes);
    // The first request of exactly the area's size takes the area itself.
    auto* texels = static_cast<uint8_t*>(allocator.allocate(kAreaBytes, 16));
    ASSERT_EQ(texels, mArea);
    EXPECT_TRUE(allocator.holds(texels));
    EXPECT_EQ(allocator.get_allocation_size(texels), kAreaBytes);
    // One byte per 4 KiB page, holding the page's index: page 77 holds 77, and indices past 255
    // wrap.
    for (uint64_t i = 0; i < kAreaBytes; i += 4096) texels[i] = uint8_t(i >> 12);
    // Written through the block, the bytes are in the file.
    uint8_t read = 0;
    // Reads the file at the page-77 byte, so this checks that the mapping is shared with the file.
    ASSERT_EQ(pread(mFile, &read, 1, off_t(kAreaOffset + 4096 * 77)), 1);
    EXPECT_EQ(read, uint8_t(77));

    // Taken, the area is not handed out twice; other sizes never get it.
    void* second = allocator.allocate(kAreaBytes, 16);
    void* other = allocator.allocate(kAreaBytes - 1, 16);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(allocator.holds(second));
    EXPECT_FALSE(allocator.holds(other));
    // These blocks came from the backing allocator, and deallocate must route them back there.
    allocator.deallocate(second);
    allocator.deallocate(other);

    // Freed, it is free again; an alignment past a page cannot be met there.
    allocator.deallocate(texels);
    // The area is free here, yet holds(wide) being false shows that this 2 MiB alignment went to
    // the backing allocator.
    void* wide = allocator.allocate(kAreaBytes, 2u << 20);
    ASSERT_NE(wide, nullptr);
    EXPECT_FALSE(allocator.holds(wide));
    allocator.deallocate(wide);
    // The refused wide request left the area unused, so a 64-byte alignment gets it back.
    EXPECT_EQ(allocator.allocate(kAreaBytes, 64), mArea);
}

TEST_F(ResultArea, AnAreaThatMustGrowMovesItsBytesToTheBackingAllocatorAndIsFreeAgain) {
    ResultAreaAllocator allocator(&mBacking, mArea, kAreaBytes);
    auto* texels = static_cast<uint8_t*>(allocator.allocate(kAreaBytes, 16));
    ASSERT_EQ(texels, mArea);
    // Every 1000th byte gets i / 1000 truncated to 8 bits, so i = 3145000 gives 3145 mod 256 = 73.
    for (uint64_t i = 0; i < kAreaBytes; i += 1000) texels[i] = uint8_t(i / 1000);
    // Twice the area cannot fit in it, so the bytes must be copied into a backing block.
    auto* grown = static_cast<uint8_t*>(allocator.reallocate(texels, kAreaBytes * 2, 16));
    ASSERT_NE(grown, nullptr);
    EXPECT_FALSE(allocator.holds(grown));
    for (uint64_t i = 0; i < kAreaBytes; i += 1000) ASSERT_EQ(grown[i], uint8_t(i / 1000)) << i;
    // The area was released by the reallocate, so the next exact-size request gets mArea again.
    EXPECT_EQ(allocator.allocate(kAreaBytes, 16), mArea) << "the area was given back";
    allocator.deallocate(grown);
}

TEST(ResultAreaMapping, AnAreaPastTheFilesEndIsNotMapped) {
    const int file = memfd_create("result-area-short", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    // The file holds one page after the header, far short of the 3 MiB asked for.
    ASSERT_EQ(ftruncate(file, off_t(kAreaOffset + 4096)), 0);
    EXPECT_EQ(map_result_area(file, kAreaOffset, kAreaBytes), nullptr);
    // A zero-length area is refused too, even at an offset inside the file.
    EXPECT_EQ(map_result_area(file, kAreaOffset, 0), nullptr);
    close(file);
}

}  // namespace
}  // namespace vorn
