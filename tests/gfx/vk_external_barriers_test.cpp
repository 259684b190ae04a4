#include <gtest/gtest.h>

#include <vector>

#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "tests/gfx/gpu_test.h"
#include "tests/gfx/recorded_commands.h"

namespace vorn::test {
namespace {

class ExternalBarrierTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (HasFatalFailure()) return;
        mCommands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
        ASSERT_NE(mCommands, nullptr);
    }
    void TearDown() override {
        if (mCommands != nullptr) destroy_command_buffer(mCommands);
        GpuTest::TearDown();
    }

    // Every buffer barrier recorded for the buffer, in order.
    static std::vector<VkBufferMemoryBarrier2> barriers_of(const CommandRecorder& recorder, const GraphicsBuffer* buffer) {
        std::vector<VkBufferMemoryBarrier2> found;
        for (const RecordedCommand& command : recorder.commands())
            for (const VkBufferMemoryBarrier2& barrier : command.buffers)
                if (barrier.buffer == buffer->mBuffer) found.push_back(barrier);
        return found;
    }

    CommandBuffer* mCommands = nullptr;
};

// Memory another API writes and reads (the encoder's input, which CUDA
// fills) is this queue family's only once acquired from
// VK_QUEUE_FAMILY_EXTERNAL, and goes back with a release: without them its
// contents are undefined to the family. One family serves the device here,
// so the buffer is exclusive and the barriers name it; buffers not shared
// outside Vulkan get none.
TEST_F(ExternalBarrierTest, SharedBuffersAreAcquiredFromAndReleasedToTheExternalFamily) {
    ASSERT_LT(mDevice->mSharedFamilies.count, 2u);
    GraphicsBuffer* shared = create_buffer(mDevice, 256, 4, EBufferUsage::DeviceLocal, EBufferFlags::Exportable, "shared");
    GraphicsBuffer* plain = create_buffer(mDevice, 256, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "plain");
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(plain, nullptr);
    CommandRecorder recorder(mDevice);
    cmdb_reset(mCommands);
    cmdb_acquire_external_buffer(mCommands, shared);
    cmdb_acquire_external_buffer(mCommands, plain);
    cmdb_copy_buffer(mCommands, shared, 0, plain, 0, 256);
    cmdb_release_external_buffer(mCommands, shared);
    cmdb_release_external_buffer(mCommands, plain);
    cmdb_close(mCommands);
    submit_and_wait(mCommands);

    const std::vector<VkBufferMemoryBarrier2> barriers = barriers_of(recorder, shared);
    ASSERT_EQ(barriers.size(), 2u);
    EXPECT_EQ(barriers[0].srcQueueFamilyIndex, VK_QUEUE_FAMILY_EXTERNAL);
    EXPECT_EQ(barriers[0].dstQueueFamilyIndex, mDevice->mGraphicsFamily);
    EXPECT_TRUE(scope_of(barriers[0]).makes_visible_to(VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT));
    EXPECT_EQ(barriers[1].srcQueueFamilyIndex, mDevice->mGraphicsFamily);
    EXPECT_EQ(barriers[1].dstQueueFamilyIndex, VK_QUEUE_FAMILY_EXTERNAL);
    EXPECT_TRUE(scope_of(barriers[1]).waits_for(VK_PIPELINE_STAGE_2_TRANSFER_BIT));
    for (const VkBufferMemoryBarrier2& barrier : barriers_of(recorder, plain))
        EXPECT_EQ(barrier.srcQueueFamilyIndex, barrier.dstQueueFamilyIndex) << "a plain buffer changed owner";
    destroy_buffer(shared);
    destroy_buffer(plain);
}

}  // namespace
}  // namespace vorn::test
