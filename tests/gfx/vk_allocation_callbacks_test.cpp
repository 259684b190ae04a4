/*
 * Tests the host allocation callbacks handed to Vulkan, which route a request by its allocation
 * scope: the command scope is served from the graphics arena, and every other scope from the
 * persistent allocator whose total memory_globals tracks. Each test allocates, reallocates and
 * frees only through vk_host_allocate, vk_host_reallocate and vk_host_free. The fixture checks at
 * tear-down that the arena holds no live blocks, that the persistent byte total is back to its
 * starting value and that no assertion was logged. Reallocation must keep a block with the
 * allocator that made it, whatever scope is passed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/arena_allocator.h"
#include "core/memory_globals.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "tests/support/capture_logger.h"

namespace vorn {
namespace {

constexpr VkSystemAllocationScope kCommand = VK_SYSTEM_ALLOCATION_SCOPE_COMMAND;
constexpr VkSystemAllocationScope kObject = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;

class HostAllocationTest : public ::testing::Test {
protected:
    // The arena must already be empty, so a block leaked by an earlier test fails here instead of
    // being blamed on this one; mBytesBefore is the baseline TearDown compares against.
    void SetUp() override {
        mArena = get_graphics_arena();
        ASSERT_NE(mArena, nullptr);
        ASSERT_EQ(mArena->get_live_count(), 0u);
        mBytesBefore = memory_globals::get_allocated_bytes();
    }
    void TearDown() override {
        EXPECT_EQ(mArena->get_live_count(), 0u);
        EXPECT_EQ(memory_globals::get_allocated_bytes(), mBytesBefore);
        // The captured log is streamed on failure so the unexpected assertion's text shows in the
        // test output.
        EXPECT_EQ(mLog.assertion_count(), 0u) << mLog.dump();
    }

    test::CaptureLogger mLog;
    ArenaAllocator* mArena = nullptr;
    uint64_t mBytesBefore = 0;
};

TEST_F(HostAllocationTest, CommandScopeTakesAnAlignedBlockFromTheArena) {
    // A zero-byte request with alignment 1 still yields an arena block of at least one byte,
    // aligned to 8 even though only 1 was asked.
    void* block = vk_host_allocate(nullptr, 0, 1, kCommand);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(mArena->owns(block));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    EXPECT_GE(mArena->get_allocation_size(block), 1u);
    EXPECT_EQ(mArena->get_live_count(), 1u);
    vk_host_free(nullptr, block);
    // Freeing null must be a no-op: the live count and the assertion count that TearDown checks
    // stay at zero.
    vk_host_free(nullptr, nullptr);
}

TEST_F(HostAllocationTest, OtherScopesUseThePersistentAllocator) {
    void* block = vk_host_allocate(nullptr, 100, 64, kObject);
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(mArena->owns(block));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    // The persistent total rising above the baseline is what shows the block came from the
    // persistent allocator rather than the arena.
    EXPECT_GT(memory_globals::get_allocated_bytes(), mBytesBefore);
    vk_host_free(nullptr, block);
}

TEST_F(HostAllocationTest, ReallocationKeepsEachBlockWithItsAllocator) {
    // An object block reallocated under the command scope stays outside the arena...
    auto* persistent = static_cast<uint8_t*>(vk_host_allocate(nullptr, 16, 8, kObject));
    for (uint8_t i = 0; i < 16; ++i) persistent[i] = i;
    // The block grows from 16 to 64 bytes, and its first 16 bytes must be carried over to the new
    // block.
    auto* grown = static_cast<uint8_t*>(vk_host_reallocate(nullptr, persistent, 64, 8, kCommand));
    ASSERT_NE(grown, nullptr);
    EXPECT_FALSE(mArena->owns(grown));
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(grown[i], i);

    // ...and an arena block reallocated under the object scope stays in the arena.
    auto* command = static_cast<uint8_t*>(vk_host_allocate(nullptr, 16, 8, kCommand));
    std::memset(command, 0xAB, 16);
    auto* moved = static_cast<uint8_t*>(vk_host_reallocate(nullptr, command, 32, 16, kObject));
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(mArena->owns(moved));
    // The new alignment of 16 is honoured even though the block was first made with alignment 8.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(moved) % 16, 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(moved[i], 0xAB);
    // One live block, not two: the reallocation released the arena block it replaced.
    EXPECT_EQ(mArena->get_live_count(), 1u);

    vk_host_free(nullptr, grown);
    vk_host_free(nullptr, moved);
}

TEST_F(HostAllocationTest, ReallocationToZeroFrees) {
    void* block = vk_host_allocate(nullptr, 40, 8, kObject);
    // A new size of zero frees the block and returns null under both allocators; TearDown's
    // counters confirm nothing is left behind.
    EXPECT_EQ(vk_host_reallocate(nullptr, block, 0, 8, kObject), nullptr);
    void* command = vk_host_allocate(nullptr, 40, 8, kCommand);
    EXPECT_EQ(vk_host_reallocate(nullptr, command, 0, 8, kCommand), nullptr);
    // A null block is a fresh allocation by scope.
    void* fresh = vk_host_reallocate(nullptr, nullptr, 24, 8, kCommand);
    EXPECT_TRUE(mArena->owns(fresh));
    vk_host_free(nullptr, fresh);
}

// The pattern of a driver that keeps each command buffer's recording memory
// alive until that command buffer is reset: two recordings alternate, so the
// arena never empties, and together they need more than the arena holds.
TEST_F(HostAllocationTest, AlternatingLiveRecordingsNeverRunOutOfMemory) {
    constexpr uint32_t kBlocksPerRecording = 96;
    constexpr uint32_t kBlockSize = 4000;  // ~375 KiB per recording
    std::vector<uint8_t*> recordings[2];
    // frame & 1 alternates the two recordings, so recording 0 is refilled on even frames and
    // recording 1 on odd ones, each freed only two frames after it was filled.
    for (uint32_t frame = 0; frame < 300; ++frame) {
        std::vector<uint8_t*>& recording = recordings[frame & 1];
        for (uint8_t* block : recording) {
            // The first byte holds the frame that filled the block, wrapped to a byte: at frame
            // 258 the blocks come from frame 256, and uint8_t(256) and uint8_t(258 - 2) are both
            // 0. On frames 0 and 1 the recording is empty and nothing is checked.
            ASSERT_EQ(block[0], uint8_t(frame - 2)) << "a live block was overwritten";
            vk_host_free(nullptr, block);
        }
        recording.clear();
        for (uint32_t i = 0; i < kBlocksPerRecording; ++i) {
            auto* block = static_cast<uint8_t*>(vk_host_allocate(nullptr, kBlockSize, 16, kCommand));
            ASSERT_NE(block, nullptr) << "frame " << frame;
            std::memset(block, uint8_t(frame), kBlockSize);
            recording.push_back(block);
        }
        // A block the driver grows while recording.
        recording.back() = static_cast<uint8_t*>(vk_host_reallocate(nullptr, recording.back(), 2 * kBlockSize, 16, kCommand));
        ASSERT_NE(recording.back(), nullptr);
        // Byte 3999 is the last byte of the original 4000-byte block, so this checks that the
        // reallocation copied the whole old contents.
        ASSERT_EQ(recording.back()[kBlockSize - 1], uint8_t(frame));
        recording.back()[0] = uint8_t(frame);
    }
    // Both recordings are still live after the last frame and must be freed before TearDown checks
    // the arena's live count.
    for (auto& recording : recordings)
        for (uint8_t* block : recording) vk_host_free(nullptr, block);
    EXPECT_EQ(mLog.count("Arena Allocator: Out of memory."), 0u);
}

}  // namespace
}  // namespace vorn
