#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/memory_globals.h"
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

// A mapping of the given pages, none of them made yet; null where the
// kernel cannot make pages on request (no MADV_POPULATE_WRITE), where the
// hint does nothing.
uint8_t* map_unmade_pages(uint64_t pages) {
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* base = static_cast<uint8_t*>(mapped);
    if (madvise(base, page, 23 /* MADV_POPULATE_WRITE */) != 0) {
        munmap(base, pages * page);
        return nullptr;
    }
    madvise(base, page, MADV_DONTNEED);
    return base;
}

// The pages wholly inside the block are made; the pages it shares with
// what lies beside it are left alone, and a small block is left to fault.
TEST(Prefault, MakesThePagesWhollyInsideALargeBlockAndNoOther) {
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t pages = (uint64_t(1) << 20) / page;
    uint8_t* base = map_unmade_pages(pages);
    if (base == nullptr) GTEST_SKIP() << "this kernel cannot make pages on request";

    prefault_for_writing(base + 100, 200 * 1024);  // below the size worth a call
    for (bool resident : prefault_resident_pages(base, pages * page)) EXPECT_FALSE(resident);

    prefault_for_writing(base + 100, pages * page - 200);
    const std::vector<bool> resident = prefault_resident_pages(base, pages * page);
    EXPECT_FALSE(resident.front()) << "shared with what lies before the block";
    EXPECT_FALSE(resident.back()) << "shared with what lies after it";
    for (uint64_t i = 1; i + 1 < pages; ++i) EXPECT_TRUE(resident[i]) << "page " << i;
    prefault_for_writing(nullptr, pages * page);
    munmap(base, pages * page);
}

uint32_t thread_count() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return 0;
    char line[256];
    unsigned count = 0;
    while (std::fgets(line, sizeof(line), status) != nullptr)
        if (std::sscanf(line, "Threads: %u", &count) == 1) break;
    std::fclose(status);
    return count;
}

// Asked to, the call leaves the pages to a thread of their own, which makes
// them all, a megabyte at a time, with the same edges as in the call.
TEST(Prefault, InTheBackgroundAThreadOfItsOwnMakesThePages) {
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t pages = (uint64_t(64) << 20) / page + 3;
    uint8_t* base = map_unmade_pages(pages);
    if (base == nullptr) GTEST_SKIP() << "this kernel cannot make pages on request";
    memory_globals::initialize(ESystemAllocatorType::Track);
    prefault_in_background();

    const uint32_t before = thread_count();
    prefault_for_writing(base + 100, pages * page - 200);
    // 64 MiB take the thread milliseconds: it is still there.
    EXPECT_EQ(thread_count(), before + 1);
    std::vector<bool> resident;
    for (int wait = 0; wait < 1000; ++wait) {
        resident = prefault_resident_pages(base, pages * page);
        if (resident[pages - 2]) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(resident.front());
    EXPECT_FALSE(resident.back());
    for (uint64_t i = 1; i + 1 < pages; ++i) ASSERT_TRUE(resident[i]) << "page " << i;
    for (int wait = 0; wait < 1000 && thread_count() > before; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    memory_globals::shutdown();
    munmap(base, pages * page);
}

}  // namespace
}  // namespace vorn
