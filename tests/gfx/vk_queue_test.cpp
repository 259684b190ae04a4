#include <gtest/gtest.h>

#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "gfx/vulkan/vk_timestamp_query.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn {
namespace {

using test::PipelineTest;

TEST(TimestampDuration, TicksBecomeWholeMicroseconds) {
    EXPECT_EQ(vk_timestamp_duration_us(5000, 7500, 1.0f), 2u);
    EXPECT_EQ(vk_timestamp_duration_us(0, 1000000, 2.5f), 2500u);
    EXPECT_EQ(vk_timestamp_duration_us(10, 10, 1.0f), 0u);
    // A queue that writes 36 bits wraps there: the ticks between count, not
    // the distance across the whole 64-bit range.
    const uint64_t wrap = uint64_t(1) << 36;
    EXPECT_EQ(vk_timestamp_duration_us(wrap - 1000, 2000, 1000.0f, 36), 3000u);
    EXPECT_EQ(vk_timestamp_duration_us(1000, 4000, 1000.0f, 36), 3000u);
}

TEST_F(PipelineTest, QueuesByTypeAndIndex) {
    EXPECT_EQ(get_queue(mDevice, ECommandBufferType::Graphics, 0), mQueue);
    EXPECT_EQ(get_queue(mDevice, ECommandBufferType::Graphics, get_queue_count(mDevice, ECommandBufferType::Graphics)), nullptr);
    EXPECT_EQ(get_queue(mDevice, ECommandBufferType::VideoEncode, 0), nullptr);  // no video queue on this device
    EXPECT_EQ(get_queue(mDevice, ECommandBufferType(5), 0), nullptr);
}

TEST_F(PipelineTest, TimestampsBracketTheWorkBetweenThem) {
    TimestampQuery* query = create_timestamp_query(mDevice);
    ASSERT_NE(query, nullptr);
    ASSERT_NE(query->mPool, VkQueryPool(VK_NULL_HANDLE));
    uint64_t begin = 1, end = 1, duration = 1;
    get_timestamp_query_results(query, &begin, &end, &duration);
    EXPECT_EQ(begin + end + duration, 0u);

    // Some real work between the two timestamps.
    ComputeShader* fill = create_compute_shader(mDevice, shader(test::kTestShaderFillBufferPush));
    GraphicsBuffer* output = make_storage_buffer(1 << 20);
    gpu::FillParams params[4] = {{1 << 18, 3, 1, 0}};
    this->begin();
    cmdb_begin_timestamp_query(mCommands, query);
    cmdb_set_compute_shader_buffer(mCommands, fill, "_OutputBuffer", output);
    cmdb_set_compute_shader_push_constants(mCommands, fill, params, sizeof params);
    cmdb_dispatch(mCommands, fill, (1 << 18) / 64, 1, 1, true);
    cmdb_end_timestamp_query(mCommands, query);
    EXPECT_TRUE(query->mEnded);
    finish();

    get_timestamp_query_results(query, &begin, &end, &duration);
    EXPECT_GT(begin, 0u);
    EXPECT_GT(end, begin);
    EXPECT_EQ(duration, vk_timestamp_duration_us(begin, end, mDevice->mTimestampPeriod));
    // Read once: the next read gives zeros until another end timestamp.
    get_timestamp_query_results(query, &begin, &end, &duration);
    EXPECT_EQ(begin + end + duration, 0u);
    EXPECT_EQ(read_back_as<uint32_t>(output, 2)[1], 4u);

    destroy_compute_shader(fill);
    destroy_timestamp_query(query);
}

VKAPI_ATTR VkResult VKAPI_CALL refusing_submit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

uint32_t gLosingSubmits = 0;
VKAPI_ATTR VkResult VKAPI_CALL losing_submit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    ++gLosingSubmits;
    return VK_ERROR_DEVICE_LOST;
}

TEST_F(PipelineTest, ARefusedSubmitIsReportedAndTheWaitReturns) {
    begin();
    cmdb_close(mCommands);
    PFN_vkQueueSubmit submit = mDevice->mQueueSubmit;
    mDevice->mQueueSubmit = refusing_submit;
    submit_command_buffer(mQueue, mCommands);
    mDevice->mQueueSubmit = submit;
    EXPECT_EQ(mLog->count("Vulkan API: Failed to submit command buffer."), 1u);
    // Nothing can signal the fence: the wait must not block.
    wait_for_queue(mQueue);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to wait on fence."), 0u);

    // The queue goes on working: a real submit and wait after it.
    begin();
    cmdb_close(mCommands);
    submit_command_buffer(mQueue, mCommands);
    EXPECT_TRUE(mQueue->mSubmitPending);
    wait_for_queue(mQueue);
    EXPECT_FALSE(mQueue->mSubmitPending);
    VkDevice device = mDevice->mDevice;
    EXPECT_EQ(vkGetFenceStatus(device, mQueue->mFence), VK_NOT_READY);  // reset again after the wait
}

// A driver that reports the device lost has lost what ran and will run
// nothing more: the device says so to every caller from then on, and nothing
// is submitted, waited for or read from it again, which could wait for ever.
TEST_F(PipelineTest, ALostDeviceIsMarkedAndNothingMoreIsSubmittedWaitedForOrRead) {
    EXPECT_FALSE(is_device_lost(mDevice));
    TimestampQuery* query = create_timestamp_query(mDevice);
    ASSERT_NE(query, nullptr);
    begin();
    cmdb_begin_timestamp_query(mCommands, query);
    cmdb_end_timestamp_query(mCommands, query);
    cmdb_close(mCommands);
    PFN_vkQueueSubmit submit = mDevice->mQueueSubmit;
    mDevice->mQueueSubmit = losing_submit;
    gLosingSubmits = 0;
    EXPECT_FALSE(vorn::submit_and_wait(mQueue, mCommands));
    EXPECT_TRUE(is_device_lost(mDevice));
    EXPECT_EQ(gLosingSubmits, 1u);
    EXPECT_EQ(mLog->count_containing("The device was lost (VK_ERROR_DEVICE_LOST from vkQueueSubmit)"), 1u) << mLog->dump();
    // The failed submission is no assertion of its own: the loss says it all.
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();

    // Never written, its timestamps would be waited for without end.
    uint64_t begin = 1, end = 1, duration = 1;
    get_timestamp_query_results(query, &begin, &end, &duration);
    EXPECT_EQ(begin + end + duration, 0u);

    // Whatever is recorded after the loss reaches no queue, and its wait returns.
    this->begin();
    cmdb_close(mCommands);
    EXPECT_FALSE(vorn::submit_and_wait(mQueue, mCommands));
    submit_command_buffer(mQueue, mCommands);
    EXPECT_FALSE(mQueue->mSubmitPending);
    wait_for_queue(mQueue);
    EXPECT_EQ(gLosingSubmits, 1u);
    EXPECT_EQ(mLog->count_containing("The device was lost"), 1u) << mLog->dump();
    mDevice->mQueueSubmit = submit;
    destroy_timestamp_query(query);
    // The device is still destroyed whole by the tear-down.
}

// A scope is read with the valid bits of the queue family that wrote it,
// whatever another family's are by then (the video queue's may differ).
TEST_F(PipelineTest, AScopeKeepsTheValidBitsOfTheFamilyThatWroteIt) {
    TimestampQuery* query = create_timestamp_query(mDevice);
    ASSERT_NE(query, nullptr);
    const uint32_t bits = mDevice->mGraphicsTimestampBits;
    ASSERT_NE(bits, 0u) << "the driver's graphics queue writes no timestamps; the case shows nothing";
    begin();
    cmdb_begin_timestamp_query(mCommands, query);
    cmdb_end_timestamp_query(mCommands, query);
    finish();
    EXPECT_EQ(query->mValidBits, bits);
    mDevice->mGraphicsTimestampBits = 1;
    uint64_t begin = 0, end = 0, duration = 0;
    get_timestamp_query_results(query, &begin, &end, &duration);
    mDevice->mGraphicsTimestampBits = bits;
    EXPECT_NE(end, 0u);
    EXPECT_EQ(duration, vk_timestamp_duration_us(begin, end, mDevice->mTimestampPeriod, bits));
    destroy_timestamp_query(query);
}

// A queue family that writes no timestamps is asked to write none: the
// scope reads zeros, as one never recorded.
TEST_F(PipelineTest, AFamilyWithoutTimestampsRecordsNone) {
    TimestampQuery* query = create_timestamp_query(mDevice);
    ASSERT_NE(query, nullptr);
    const uint32_t bits = mDevice->mGraphicsTimestampBits;
    ASSERT_NE(bits, 0u) << "the driver's graphics queue writes no timestamps; the case shows nothing";
    mDevice->mGraphicsTimestampBits = 0;
    begin();
    cmdb_begin_timestamp_query(mCommands, query);
    cmdb_end_timestamp_query(mCommands, query);
    EXPECT_FALSE(query->mEnded);
    finish();
    mDevice->mGraphicsTimestampBits = bits;
    uint64_t begin = 1, end = 1, duration = 1;
    get_timestamp_query_results(query, &begin, &end, &duration);
    EXPECT_EQ(begin + end + duration, 0u);
    destroy_timestamp_query(query);
}

}  // namespace
}  // namespace vorn
