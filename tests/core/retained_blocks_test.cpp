#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/retained_blocks.h"
#include "core/system_allocator.h"
#include "tests/support/memory_cap.h"
#include "tests/support/sanitizers.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;

class RetainedBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        if (VORN_TEST_ASAN) GTEST_SKIP() << "under AddressSanitizer every block stays on its heap";
        retained_blocks::release_all();
    }
    void TearDown() override { retained_blocks::release_all(); }

    uint8_t* filled(uint64_t bytes, uint8_t value) {
        auto* block = static_cast<uint8_t*>(mSystem.allocate(bytes, 16));
        EXPECT_NE(block, nullptr);
        if (block != nullptr) std::memset(block, value, bytes);
        return block;
    }

    SystemAllocator mSystem;
};

// The next block of at most its size takes a freed block's mapping with its
// pages as they were: nothing is mapped or cleared again.
TEST_F(RetainedBlocks, AFreedBlockIsTakenAgainWithItsPages) {
    uint8_t* first = filled(8 * kMiB, 5);
    ASSERT_NE(first, nullptr);
    mSystem.deallocate(first);
    EXPECT_GE(retained_blocks::kept_bytes(), 8 * kMiB);
    auto* second = static_cast<uint8_t*>(mSystem.allocate(6 * kMiB, 16));
    ASSERT_EQ(second, first);
    EXPECT_EQ(second[4096], 5);
    EXPECT_EQ(second[6 * kMiB - 1], 5);
    EXPECT_EQ(retained_blocks::kept_bytes(), 0u) << "the pages past the new block's end are given back";
    mSystem.deallocate(second);
}

// What is kept stays within its bounds in blocks and bytes; blocks below or
// above the kept sizes go back at once; a block no kept one holds, and a
// block that grows, make every kept one go back first.
TEST_F(RetainedBlocks, WhatIsKeptIsBoundedAndGoesBackBeforeAFreshMappingOrAGrowth) {
    mSystem.deallocate(filled(kMiB + kMiB / 2, 1));
    mSystem.deallocate(filled(retained_blocks::kMostRetainedBytes / 2 + kMiB, 2));
    EXPECT_EQ(retained_blocks::kept_bytes(), 0u) << "blocks outside the kept sizes are not kept";

    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 20; ++i) blocks.push_back(filled(3 * kMiB, uint8_t(i)));
    for (uint8_t* block : blocks) mSystem.deallocate(block);
    EXPECT_LE(retained_blocks::kept_bytes(), retained_blocks::kMostRetainedBytes);
    EXPECT_LE(retained_blocks::kept_bytes(), uint64_t(retained_blocks::kMostRetainedBlocks) * 4 * kMiB);
    EXPECT_GE(retained_blocks::kept_bytes(), 12 * kMiB);

    uint8_t* large = filled(8 * kMiB, 3);
    EXPECT_EQ(retained_blocks::kept_bytes(), 0u);
    mSystem.deallocate(filled(4 * kMiB, 4));
    EXPECT_GT(retained_blocks::kept_bytes(), 0u);
    large = static_cast<uint8_t*>(mSystem.reallocate(large, 24 * kMiB, 16));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large[8 * kMiB - 1], 3);
    EXPECT_EQ(retained_blocks::kept_bytes(), 0u);
    mSystem.deallocate(large);
}

// A kept block goes back at the first call past its time.
TEST_F(RetainedBlocks, KeptBlocksGoBackOnceTheirTimeHasPassed) {
    mSystem.deallocate(filled(4 * kMiB, 1));
    const uint64_t first = retained_blocks::kept_bytes();
    EXPECT_GE(first, 4 * kMiB);
    std::this_thread::sleep_for(std::chrono::nanoseconds(retained_blocks::kRetainedNanoseconds) +
                                std::chrono::milliseconds(100));
    mSystem.deallocate(filled(3 * kMiB, 2));
    EXPECT_LT(retained_blocks::kept_bytes(), first) << "only the block freed last is kept";
    EXPECT_GE(retained_blocks::kept_bytes(), 3 * kMiB);
}

// A forked child holds copies of what its parent kept, whose pages would be
// copied as it wrote them: it gives them back; the parent keeps its own.
TEST_F(RetainedBlocks, AForkedChildGivesBackItsCopiesAndTheParentKeepsItsBlocks) {
    mSystem.deallocate(filled(4 * kMiB, 1));
    const uint64_t kept = retained_blocks::kept_bytes();
    ASSERT_GE(kept, 4 * kMiB);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(retained_blocks::kept_bytes() == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child still held the parent's blocks";
    EXPECT_EQ(retained_blocks::kept_bytes(), kept);
}

// Kept blocks never make a block that fits the process's address space fail:
// they make way for it.
TEST_F(RetainedBlocks, UnderAnAddressSpaceLimitKeptBlocksMakeWay) {
    if (!test::memory_cap_supported()) GTEST_SKIP() << "no address-space limit here";
    const int outcome = test::run_under_memory_cap(64 * kMiB, [this] {
        uint8_t* blocks[3];
        for (int i = 0; i < 3; ++i) blocks[i] = filled(10 * kMiB, uint8_t(i));
        for (uint8_t* block : blocks) mSystem.deallocate(block);
        if (retained_blocks::kept_bytes() < 20 * kMiB) return 1;
        uint8_t* large = filled(48 * kMiB, 9);
        if (large == nullptr) return 2;
        mSystem.deallocate(large);
        return 0;
    });
    EXPECT_EQ(outcome, 0) << "1: nothing kept, 2: the large block failed";
}

}  // namespace
}  // namespace vorn
