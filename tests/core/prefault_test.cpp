#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "core/prefault.h"

namespace vorn {
namespace {

// Which pages of [start, start + bytes) are resident.
std::vector<bool> prefault_resident_pages(void* start, uint64_t bytes) {
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> held((bytes + page - 1) / page);
    EXPECT_EQ(mincore(start, bytes, held.data()), 0);
    std::vector<bool> resident;
    for (unsigned char flag : held) resident.push_back((flag & 1) != 0);
    return resident;
}

// The pages wholly inside the block are made; the pages it shares with
// what lies beside it are left alone, and a small block is left to fault.
TEST(Prefault, MakesThePagesWhollyInsideALargeBlockAndNoOther) {
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t pages = (uint64_t(1) << 20) / page;
    void* mapped = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(mapped);
    // Where the kernel has no MADV_POPULATE_WRITE the hint does nothing.
    if (madvise(base, page, 23 /* MADV_POPULATE_WRITE */) != 0) {
        munmap(mapped, pages * page);
        GTEST_SKIP() << "this kernel cannot make pages on request";
    }
    madvise(base, page, MADV_DONTNEED);

    prefault_for_writing(base + 100, 200 * 1024);  // below the size worth a call
    for (bool resident : prefault_resident_pages(base, pages * page)) EXPECT_FALSE(resident);

    prefault_for_writing(base + 100, pages * page - 200);
    const std::vector<bool> resident = prefault_resident_pages(base, pages * page);
    EXPECT_FALSE(resident.front()) << "shared with what lies before the block";
    EXPECT_FALSE(resident.back()) << "shared with what lies after it";
    for (uint64_t i = 1; i + 1 < pages; ++i) EXPECT_TRUE(resident[i]) << "page " << i;
    prefault_for_writing(nullptr, pages * page);
    munmap(mapped, pages * page);
}

}  // namespace
}  // namespace vorn
