/*
 * Tests the platform-backed system allocator and the tracking allocator wrapped around it. Each
 * block carries a header below the returned pointer. At -16 is a 64-bit word: the block's total
 * size for the system allocator, or the tracking allocator's own address for a tracked block. At
 * -8 is the padding, and the tracking layer adds padding of its own. The tests cover reported
 * sizes, zero, null, overflowing and misaligned requests, and reallocation. They also cover the
 * memory that large blocks map and give back, huge-page eligibility, page-moving growth, and the
 * tracking counters across failures and threads.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/system_allocator.h"
#include "core/track_allocator.h"
#include "tests/support/capture_logger.h"
#include "tests/support/sanitizers.h"

namespace vorn {
namespace {

// These are the messages the allocators log when they assert; the tests count them in the captured
// log.
constexpr const char* kSystemNonPow2 = "System allocator: Non power of two alignment not allowed.";
constexpr const char* kTrackNonPow2 = "Track allocator: Non power of two alignment not allowed.";
constexpr const char* kTrackNullRealloc = "Track allocator: Null reallocation not supported.";

// A system allocator whose calls can be counted and made to fail, to stand in
// for the platform inside a tracking allocator.
class ScriptedSystem : public SystemAllocator {
public:
    // Counts every allocation, including one that reallocate reaches with a null block through the
    // virtual slot.
    void* allocate(uint64_t size, uint32_t alignment) override {
        ++allocateCalls;
        return SystemAllocator::allocate(size, alignment);
    }
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override {
        // When the flag is set, reallocation fails without touching the block, as a platform out
        // of memory would.
        if (failReallocate) return nullptr;
        return SystemAllocator::reallocate(block, size, alignment);
    }
    int allocateCalls = 0;
    bool failReallocate = false;
};

// Reads the 64-bit header word 16 bytes below the returned pointer; memcpy avoids an unaligned or
// aliasing load.
uint64_t header_u64(void* block) {
    uint64_t v;
    std::memcpy(&v, static_cast<uint8_t*>(block) - 16, 8);
    return v;
}
// Reads the 32-bit padding field 8 bytes below the pointer.
uint32_t header_padding(void* block) {
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(block) - 8, 4);
    return v;
}

// The system allocator adds max(alignment, 16) bytes, so 100 bytes at 8 report 116 and at 64
// report 164. The tracking allocator adds the same amount again, giving 132 and 228. Likewise, 5
// bytes at 4096 grow to 4101 and then 8197.
TEST(SystemAllocators, ReportedSizesAlignmentAndHeaders) {
    struct Case {
        uint64_t size;
        uint32_t alignment;
        uint64_t systemBytes;
        uint64_t trackBytes;
    } cases[] = {{100, 8, 116, 132}, {100, 64, 164, 228}, {100, 16, 116, 132}, {1, 32, 33, 65}, {5, 4096, 4101, 8197}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " @ " << c.alignment);
        SystemAllocator system;
        void* s = system.allocate(c.size, c.alignment);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % c.alignment, 0u);
        EXPECT_EQ(system.get_allocation_size(s), c.systemBytes);
        EXPECT_EQ(header_u64(s), c.systemBytes);
        EXPECT_EQ(header_padding(s), std::max(c.alignment, 16u));
        std::memset(s, 0xAB, c.size);
        system.deallocate(s);

        TrackAllocator<SystemAllocator> track;
        void* t = track.allocate(c.size, c.alignment);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % c.alignment, 0u);
        EXPECT_EQ(track.get_allocation_size(t), c.trackBytes);
        // A tracked block's header word holds the tracking allocator's address rather than a size.
        EXPECT_EQ(header_u64(t), uint64_t(reinterpret_cast<uintptr_t>(&track)));
        EXPECT_EQ(header_padding(t), std::max(c.alignment, 16u));
        // Live bytes count the full reported size, with the padding included.
        EXPECT_EQ(track.get_live_bytes(), int64_t(c.trackBytes));
        EXPECT_EQ(track.get_live_count(), 1);
        std::memset(t, 0xCD, c.size);
        track.deallocate(t);
        EXPECT_EQ(track.get_live_bytes(), 0);
        EXPECT_EQ(track.get_live_count(), 0);
    }
}

TEST(SystemAllocators, ZeroSizeNullAndUnsatisfiableRequests) {
    test::CaptureLogger log;
    SystemAllocator system;
    TrackAllocator<SystemAllocator> track;
    // A zero-size request returns null from both allocators, and freeing or measuring null is
    // allowed.
    EXPECT_EQ(system.allocate(0, 8), nullptr);
    EXPECT_EQ(track.allocate(0, 8), nullptr);
    system.deallocate(nullptr);
    track.deallocate(nullptr);
    EXPECT_EQ(system.get_allocation_size(nullptr), 0u);
    EXPECT_EQ(track.get_allocation_size(nullptr), 0u);
    // Sizes whose padded total does not fit in 64 bits fail instead of wrapping
    // round to a tiny block.
    for (uint64_t size : {UINT64_MAX, UINT64_MAX - 15}) EXPECT_EQ(system.allocate(size, 8), nullptr) << size;
    // The tracking allocator's own header can also push the inner request over.
    for (uint64_t size : {UINT64_MAX, UINT64_MAX - 15, UINT64_MAX - 20}) EXPECT_EQ(track.allocate(size, 8), nullptr) << size;
    // UINT64_MAX - 15 plus 16 bytes of padding passes 2^64. UINT64_MAX - 20 survives the system
    // allocator's 16 bytes but not the tracking layer's further 16. None of these failed requests
    // may leave anything counted.
    EXPECT_EQ(track.get_live_bytes(), 0);
    EXPECT_EQ(track.get_live_count(), 0);
    // These failures log nothing, unlike a bad alignment.
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST(SystemAllocators, NonPowerOfTwoAlignmentAssertsAndFails) {
    test::CaptureLogger log;
    SystemAllocator system;
    // Alignment 24 is not a power of two, so the call asserts once and returns null.
    EXPECT_EQ(system.allocate(16, 24), nullptr);
    EXPECT_EQ(log.count(kSystemNonPow2), 1u);
    EXPECT_EQ(log.assertion_count(), 1u);

    log.clear();
    TrackAllocator<SystemAllocator> track;
    // The tracking allocator logs both its own message and the system allocator's, yet counts
    // nothing.
    EXPECT_EQ(track.allocate(16, 24), nullptr);
    EXPECT_EQ(log.count(kTrackNonPow2), 1u);
    EXPECT_EQ(log.count(kSystemNonPow2), 1u);
    EXPECT_EQ(track.get_live_count(), 0);
    EXPECT_EQ(track.get_live_bytes(), 0);
}

TEST(SystemAllocators, SystemReallocateKeepsBytesAndDispatchesNullToAllocate) {
    ScriptedSystem system;
    // A null block is passed on to allocate, which the override counts.
    void* block = system.reallocate(nullptr, 40, 16);
    EXPECT_EQ(system.allocateCalls, 1);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 40; ++i) static_cast<uint8_t*>(block)[i] = uint8_t(i);
    block = system.reallocate(block, 4000, 16);
    ASSERT_NE(block, nullptr);
    // 4000 bytes at alignment 16 report 4016, the same 16 bytes of padding as a fresh block.
    EXPECT_EQ(system.get_allocation_size(block), 4016u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(static_cast<uint8_t*>(block)[i], uint8_t(i));
    // Shrinking keeps the first 8 bytes and reports 24.
    block = system.reallocate(block, 8, 16);
    EXPECT_EQ(system.get_allocation_size(block), 24u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t*>(block)[i], uint8_t(i));
    system.deallocate(block);
}

// Blocks of a megabyte or more are mapped on their own: freeing one gives
// its memory back to the system at once, and one that shrinks keeps its
// place and gives back its tail, with no second block beside it.
TEST(SystemAllocators, LargeBlocksGoBackToTheSystemAndShrinkWhereTheyLie) {
    if (VORN_TEST_ASAN) GTEST_SKIP() << "under AddressSanitizer every block stays on its heap";
    // Resident memory in bytes: the second field of /proc/self/statm is the resident page count,
    // which is scaled by the page size.
    auto resident = [] {
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        long pages = 0, ignored = 0;
        EXPECT_EQ(std::fscanf(statm, "%ld %ld", &ignored, &pages), 2);
        std::fclose(statm);
        return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
    };
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    SystemAllocator system;
    auto* block = static_cast<uint8_t*>(system.allocate(64 * kMiB, 16));
    ASSERT_NE(block, nullptr);
    // Touching every byte makes all 64 MiB resident before the measurement.
    std::memset(block, 7, 64 * kMiB);
    const uint64_t held = resident();
    auto* shrunk = static_cast<uint8_t*>(system.reallocate(block, 16 * kMiB, 16));
    // Shrinking keeps the block at its address, and the reported size is the new size plus 16
    // bytes of padding.
    EXPECT_EQ(shrunk, block);
    EXPECT_EQ(system.get_allocation_size(shrunk), 16 * kMiB + 16);
    EXPECT_EQ(shrunk[0], 7);
    EXPECT_EQ(shrunk[16 * kMiB - 1], 7);
    // 48 MiB were given back; at least 40 MiB must have left the resident set, which leaves slack
    // for other pages.
    EXPECT_LE(resident(), held - 40 * kMiB);
    // Below a megabyte it moves to the heap, bytes kept.
    auto* small = static_cast<uint8_t*>(system.reallocate(shrunk, 1000, 16));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small[999], 7);
    system.deallocate(small);
    // A 64-byte alignment checks that a mapped block still honours larger alignments.
    auto* again = static_cast<uint8_t*>(system.allocate(32 * kMiB, 64));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 64, 0u);
    std::memset(again, 1, 32 * kMiB);
    const uint64_t before = resident();
    system.deallocate(again);
    // Freeing the 32 MiB block must drop at least 30 MiB from the resident set at once.
    EXPECT_LE(resident(), before - 30 * kMiB);
}

// A block of a huge page or more starts on a huge page's boundary, so that
// where the system gives huge pages unasked it has them; where the system
// gives them only on request, no block asks (each new huge page cost more
// than its small pages under a hypervisor that takes back free memory),
// neither as it is made nor grown.
TEST(SystemAllocators, LargeBlocksTakeHugePagesOnlyWhereTheSystemGivesThemUnasked) {
    if (VORN_TEST_ASAN) GTEST_SKIP() << "under AddressSanitizer every block stays on its heap";
    // Reads the kernel's transparent huge page mode and huge page size; a missing file leaves an
    // empty mode or a size of 0.
    char enabled[128] = "";
    unsigned long long huge = 0;
    if (std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        if (std::fgets(enabled, sizeof(enabled), file) == nullptr) enabled[0] = '\0';
        std::fclose(file);
    }
    if (std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
        if (std::fscanf(file, "%llu", &huge) != 1) huge = 0;
        std::fclose(file);
    }
    // The test skips on mode never, no mode, no size, or a size above 32 MiB.
    if (enabled[0] == '\0' || std::strstr(enabled, "[never]") != nullptr || huge == 0 || huge > (32u << 20))
        GTEST_SKIP() << "this kernel gives no transparent huge pages";
    // The bracketed word marks the active mode, and "[always]" is the mode that gives huge pages
    // without a request.
    const bool unasked = std::strstr(enabled, "[always]") != nullptr;
    // Whether the kernel may back the mapping holding p with huge pages.
    auto eligible = [](const void* p) {
        std::FILE* smaps = std::fopen("/proc/self/smaps", "r");
        if (smaps == nullptr) return -1;
        char line[512];
        bool inside = false;
        int answer = -1;
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        while (std::fgets(line, sizeof(line), smaps) != nullptr) {
            unsigned long long from = 0, to = 0;
            // Header lines of /proc/self/smaps start with a hex address range. Each header decides
            // whether the field lines that follow belong to the mapping holding p.
            if (std::sscanf(line, "%llx-%llx ", &from, &to) == 2 && std::strchr(line, ':') != nullptr &&
                std::strchr(line, '-') < std::strchr(line, ' ')) {
                inside = at >= from && at < to;
                continue;
            }
            int value = 0;
            // The THPeligible field of that mapping is the answer; -1 means it was not found.
            if (inside && std::sscanf(line, "THPeligible: %d", &value) == 1) {
                answer = value;
                break;
            }
        }
        std::fclose(smaps);
        return answer;
    };
    // The process's huge-page switch is saved, cleared so that the process may use huge pages, and
    // restored at the end.
    int hugeOff = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
    ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0), 0);
    SystemAllocator system;
    const uint64_t bytes = 3 * huge + 100;
    auto* block = static_cast<uint8_t*>(system.allocate(bytes, 16));
    ASSERT_NE(block, nullptr);
    std::memset(block, 3, bytes);
    // The header 16 bytes below the pointer is where the block begins, so that address must sit on
    // a huge page boundary.
    EXPECT_EQ((reinterpret_cast<uintptr_t>(block) - 16) % huge, 0u) << "the block starts on a huge page's boundary";
    // An interior huge page of the block is eligible only in "[always]" mode.
    EXPECT_EQ(eligible(block + huge), unasked ? 1 : 0);
    EXPECT_EQ(block[bytes - 1], 3);
    auto* grown = static_cast<uint8_t*>(system.allocate(huge / 2, 16));
    ASSERT_NE(grown, nullptr);
    std::memset(grown, 4, huge / 2);
    // Growing from half a huge page to three must keep the bytes and make no huge-page request
    // either.
    grown = static_cast<uint8_t*>(system.reallocate(grown, 3 * huge, 16));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[huge / 2 - 1], 4);
    EXPECT_EQ(eligible(grown + 2 * huge), unasked ? 1 : 0);
    system.deallocate(grown);
    system.deallocate(block);
    prctl(PR_SET_THP_DISABLE, hugeOff, 0, 0, 0);
}

// A large block that grows takes its pages along: the bytes are kept and
// none of its pages is faulted in again (a copy into a fresh block faults
// every one). Huge pages are turned off for the count, so that each page of
// a copy would be a fault of its own.
struct GrowCase {
    const char* name;
    uint32_t alignment;
    bool tracked;
};

// Lets GoogleTest print a case by its name.
void PrintTo(const GrowCase& growth, std::ostream* out) { *out << growth.name; }

class SystemAllocatorGrowth : public ::testing::TestWithParam<GrowCase> {};

TEST_P(SystemAllocatorGrowth, LargeBlocksGrowByMovingTheirPagesNotCopyingThem) {
    if (VORN_TEST_ASAN) GTEST_SKIP() << "under AddressSanitizer every block stays on its heap";
    const GrowCase& growth = GetParam();
    // The previous huge-page setting is saved for restoring at the end.
    int hugeOff = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
    ASSERT_EQ(prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0), 0);
    // Returns the minor page faults of the whole process so far.
    auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return uint64_t(usage.ru_minflt);
    };
    constexpr uint64_t kMiB = uint64_t(1) << 20;
    SystemAllocator system;
    TrackAllocator<SystemAllocator> track;
    // Both allocators are driven through the Allocator interface, so the tracked case grows its
    // block through the tracking layer.
    Allocator& allocator = growth.tracked ? static_cast<Allocator&>(track) : static_cast<Allocator&>(system);
    auto* block = static_cast<uint8_t*>(allocator.allocate(8 * kMiB, growth.alignment));
    ASSERT_NE(block, nullptr);
    // A write every 512 bytes touches each of the 8 MiB's pages and stores the pattern i >> 9 to
    // check after the move.
    for (uint64_t i = 0; i < 8 * kMiB; i += 512) block[i] = uint8_t(i >> 9);
    const uint64_t before = faults();
    auto* grown = static_cast<uint8_t*>(allocator.reallocate(block, 12 * kMiB, growth.alignment));
    const uint64_t during = faults() - before;
    ASSERT_NE(grown, nullptr);
    EXPECT_LT(during, 64u) << "2048 pages held; a copy faults each";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % growth.alignment, 0u);
    // Every sampled byte must still carry its pattern after the growth.
    for (uint64_t i = 0; i < 8 * kMiB; i += 512) ASSERT_EQ(grown[i], uint8_t(i >> 9)) << i;
    // The 4 MiB added at the end must be writable.
    std::memset(grown + 8 * kMiB, 5, 4 * kMiB);
    EXPECT_EQ(grown[12 * kMiB - 1], 5);
    allocator.deallocate(grown);
    if (growth.tracked) {
        EXPECT_EQ(track.get_live_bytes(), 0);
    }
    prctl(PR_SET_THP_DISABLE, hugeOff, 0, 0, 0);
}

// Three cases run: the system allocator at alignments 16 and 64, and the tracking allocator. Each
// case is named in the output by its name field.
INSTANTIATE_TEST_SUITE_P(Blocks, SystemAllocatorGrowth,
                         ::testing::Values(GrowCase{"system", 16, false}, GrowCase{"system_aligned", 64, false},
                                           GrowCase{"tracked", 16, true}),
                         [](const ::testing::TestParamInfo<GrowCase>& info) { return std::string(info.param.name); });

TEST(TrackAllocator, ReallocateKeepsBytesAndCount) {
    test::CaptureLogger log;
    TrackAllocator<SystemAllocator> track;
    auto* block = static_cast<uint8_t*>(track.allocate(100, 8));
    for (int i = 0; i < 100; ++i) block[i] = uint8_t(i * 7);
    // 100 bytes at alignment 8 count as 132 live bytes; after growing to 1000 the count is 1032,
    // still in one block.
    EXPECT_EQ(track.get_live_bytes(), 132);
    block = static_cast<uint8_t*>(track.reallocate(block, 1000, 8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(track.get_live_bytes(), 1032);
    EXPECT_EQ(track.get_live_count(), 1);
    // Reallocation rewrites the header with the tracking allocator's address and keeps the first
    // 100 bytes.
    EXPECT_EQ(header_u64(block), uint64_t(reinterpret_cast<uintptr_t>(&track)));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(block[i], uint8_t(i * 7));
    track.deallocate(block);
    EXPECT_EQ(track.get_live_bytes(), 0);
    EXPECT_EQ(track.get_live_count(), 0);
    EXPECT_EQ(log.lines.size(), 0u) << log.dump();
}

TEST(TrackAllocator, ReallocateToZeroAssertsAndKeepsAnEmptyBlock) {
    test::CaptureLogger log;
    TrackAllocator<ScriptedSystem> track;
    void* block = track.allocate(100, 8);
    // Reallocating to 0 asserts but does not free: it returns a block of 0 bytes plus 16 + 16 of
    // padding (32), still counted as live.
    void* empty = track.reallocate(block, 0, 8);
    EXPECT_EQ(log.count(kTrackNullRealloc), 1u);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(track.get_allocation_size(empty), 32u);
    EXPECT_EQ(track.get_live_bytes(), 32);
    EXPECT_EQ(track.get_live_count(), 1);
    track.deallocate(empty);
    EXPECT_EQ(track.get_live_count(), 0);

    // A null block goes to allocate through the virtual slot.
    int before = track.mSystem.allocateCalls;
    // The request goes through allocate in the inner allocator, so the scripted count rises by
    // one.
    void* fresh = track.reallocate(nullptr, 24, 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(track.mSystem.allocateCalls, before + 1);
    EXPECT_EQ(track.get_live_count(), 1);
    track.deallocate(fresh);
}

TEST(TrackAllocator, FailedInnerReallocateRestoresCountersAndKeepsTheBlock) {
    struct Case {
        const char* what;
        uint64_t size;
        uint32_t alignment;
        bool scriptedFailure;
        size_t assertions;
    } cases[] = {
        {"platform out of memory", 4096, 8, true, 0},
        {"non power of two alignment", 64, 24, false, 2},  // track and system messages
        {"size beyond 64 bits", UINT64_MAX - 4, 8, false, 0},
    };
    // After each failure the block keeps its 132 bytes, its contents and its place in the
    // counters, and it can still be freed. UINT64_MAX - 4 overflows once padding is added and
    // fails without an assertion.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::CaptureLogger log;
        TrackAllocator<ScriptedSystem> track;
        auto* block = static_cast<uint8_t*>(track.allocate(100, 8));
        std::memset(block, 0x5A, 100);
        track.mSystem.failReallocate = c.scriptedFailure;
        EXPECT_EQ(track.reallocate(block, c.size, c.alignment), nullptr);
        EXPECT_EQ(log.assertion_count(), c.assertions) << log.dump();
        EXPECT_EQ(track.get_live_bytes(), 132);
        EXPECT_EQ(track.get_live_count(), 1);
        EXPECT_EQ(track.get_allocation_size(block), 132u);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0x5A);
        track.deallocate(block);
        EXPECT_EQ(track.get_live_bytes(), 0);
        EXPECT_EQ(track.get_live_count(), 0);
    }
}

TEST(TrackAllocator, CountersHoldUnderConcurrentUse) {
    TrackAllocator<SystemAllocator> track;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each of 4 threads allocates 500 blocks of 8 to 71 bytes, grows every second one to 200
        // and frees them all. The totals return to 0 only if no counter update is lost between
        // threads.
        threads.emplace_back([&track, t] {
            std::vector<void*> blocks;
            for (int i = 0; i < 500; ++i) blocks.push_back(track.allocate(uint64_t(8 + (i + t) % 64), 16));
            for (int i = 0; i < 500; i += 2) blocks[size_t(i)] = track.reallocate(blocks[size_t(i)], 200, 16);
            for (void* b : blocks) track.deallocate(b);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(track.get_live_count(), 0);
    EXPECT_EQ(track.get_live_bytes(), 0);
}

}  // namespace
}  // namespace vorn
