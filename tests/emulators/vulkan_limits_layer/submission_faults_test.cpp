// The limits layer's faults of a failing device, above the validation layer
// (which so sees only what reaches the driver): a device lost at its N-th
// submission, the count of submissions, and queues without timestamps.

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/emulators/vulkan_layer/layer_instance.h"
#include "tests/emulators/vulkan_limits_layer/limits_profile.h"

namespace vorn::test {
namespace {

// A device of family 0 with its queue, a fence and what the loss is asked of.
struct Device {
    // If creation fails, `device` stays null and no queue or fence is fetched. Tests check
    // `device` before going on.
    explicit Device(const LayerInstance& instance) {
        EXPECT_EQ(instance.create_device({}, &device), VK_SUCCESS);
        if (device == VK_NULL_HANDLE) return;
        vkGetDeviceQueue(device, 0, 0, &queue);
        VkFenceCreateInfo fenceInfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        EXPECT_EQ(vkCreateFence(device, &fenceInfo, nullptr, &fence), VK_SUCCESS);
    }
    // A device that was never made owns nothing to destroy.
    ~Device() {
        if (device == VK_NULL_HANDLE) return;
        vkDestroyFence(device, fence, nullptr);
        vkDestroyDevice(device, nullptr);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // An empty submission that signals the fence; waited for and the fence
    // reset when the device took it.
    VkResult submit() {
        // An empty batch list with a fence still counts as one submission, and the fence is still
        // signalled.
        const VkResult result = vkQueueSubmit(queue, 0, nullptr, fence);
        // A failed submission returns before waiting, since its fence would never signal.
        if (result != VK_SUCCESS) return result;
        EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
        // Reset so the next `submit` can pass the same fence again.
        EXPECT_EQ(vkResetFences(device, 1, &fence), VK_SUCCESS);
        return result;
    }

    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
};

TEST(SubmissionFaults, ADeviceIsLostAtItsNthSubmissionAndEveryCommandThatMayReportItDoes) {
    // With N = 3, the first two submissions succeed and the third is lost.
    Profile profile("device-lost-at-submit=3");
    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    Device d(instance);
    ASSERT_NE(d.device, VK_NULL_HANDLE);
    EXPECT_EQ(d.submit(), VK_SUCCESS);
    EXPECT_EQ(d.submit(), VK_SUCCESS);
    EXPECT_EQ(d.submit(), VK_ERROR_DEVICE_LOST);

    // What would wait for work that never ran returns at once.
    VkQueryPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    poolInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    poolInfo.queryCount = 1;
    VkQueryPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateQueryPool(d.device, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkEventCreateInfo eventInfo = {VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
    VkEvent event = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateEvent(d.device, &eventInfo, nullptr, &event), VK_SUCCESS);
    // Fetched through the device, so a missing entry point is null. The lambda below then returns
    // the expected code, and the `EXPECT_NE` that follows reports the missing pointer on its own.
    auto submit2 = reinterpret_cast<PFN_vkQueueSubmit2>(vkGetDeviceProcAddr(d.device, "vkQueueSubmit2"));
    struct Call {
        const char* name;
        std::function<VkResult()> call;
    };
    // Each call must return `VK_ERROR_DEVICE_LOST`. The fence, event and query were never
    // signalled or written, so the infinite fence wait and `VK_QUERY_RESULT_WAIT_BIT` would
    // otherwise never return.
    const Call calls[] = {
        {"vkQueueSubmit", [&] { return vkQueueSubmit(d.queue, 0, nullptr, d.fence); }},
        {"vkQueueSubmit2", [&] { return submit2 != nullptr ? submit2(d.queue, 0, nullptr, d.fence) : VK_ERROR_DEVICE_LOST; }},
        {"vkWaitForFences", [&] { return vkWaitForFences(d.device, 1, &d.fence, VK_TRUE, UINT64_MAX); }},
        {"vkGetFenceStatus", [&] { return vkGetFenceStatus(d.device, d.fence); }},
        {"vkQueueWaitIdle", [&] { return vkQueueWaitIdle(d.queue); }},
        {"vkDeviceWaitIdle", [&] { return vkDeviceWaitIdle(d.device); }},
        {"vkGetEventStatus", [&] { return vkGetEventStatus(d.device, event); }},
        {"vkGetQueryPoolResults",
         [&] {
             uint64_t ticks = 0;
             return vkGetQueryPoolResults(d.device, pool, 0, 1, sizeof ticks, &ticks, sizeof ticks,
                                          VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
         }},
    };
    EXPECT_NE(submit2, nullptr);
    for (const Call& c : calls) EXPECT_EQ(c.call(), VK_ERROR_DEVICE_LOST) << c.name;
    vkDestroyEvent(d.device, event, nullptr);
    vkDestroyQueryPool(d.device, pool, nullptr);
}

TEST(SubmissionFaults, EachDeviceCountsItsOwnSubmissions) {
    // With N = 2, each device's own second submission is the lost one.
    Profile profile("device-lost-at-submit=2");
    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    Device first(instance), second(instance);
    ASSERT_NE(first.device, VK_NULL_HANDLE);
    ASSERT_NE(second.device, VK_NULL_HANDLE);
    EXPECT_EQ(first.submit(), VK_SUCCESS);
    EXPECT_EQ(second.submit(), VK_SUCCESS);
    // `first` reaches its second submission while `second` has made only one.
    EXPECT_EQ(first.submit(), VK_ERROR_DEVICE_LOST);
    // One device's loss leaves the other as it was, up to its own second.
    EXPECT_EQ(vkGetFenceStatus(second.device, second.fence), VK_NOT_READY);
    EXPECT_EQ(second.submit(), VK_ERROR_DEVICE_LOST);
    // A device made after the loss starts afresh.
    Device third(instance);
    // Its count starts at one, although two devices of this instance are already lost.
    EXPECT_EQ(third.submit(), VK_SUCCESS);
}

TEST(SubmissionFaults, CountingReportsEachSubmissionAndTheDevicesTotal) {
    Profile profile("count-submissions");
    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    // The layer writes its count lines to stderr, captured across the whole life of the device.
    testing::internal::CaptureStderr();
    {
        // Scoped so the device is destroyed before the capture ends, and the total line must be in
        // the captured text.
        Device d(instance);
        EXPECT_EQ(d.submit(), VK_SUCCESS);
        EXPECT_EQ(d.submit(), VK_SUCCESS);
    }
    const std::string output = testing::internal::GetCapturedStderr();
    // The two per-submission lines must appear adjacent and in order.
    EXPECT_NE(output.find("[vorn device limits] queue submission 1\n[vorn device limits] queue submission 2\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("[vorn device limits] the device was given 2 queue submissions\n"), std::string::npos) << output;
}

TEST(SubmissionFaults, WithoutTimestampsNoQueueFamilyWritesThem) {
    // Two entries per family, from the core query and from the `Properties2` query, so both paths
    // are checked.
    auto families = [](const LayerInstance& instance) {
        uint32_t count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(instance.physicalDevice, &count, nullptr);
        std::vector<VkQueueFamilyProperties> properties(count);
        vkGetPhysicalDeviceQueueFamilyProperties(instance.physicalDevice, &count, properties.data());
        // Each element gets its `sType`, with `pNext` null, before the second query fills it.
        std::vector<VkQueueFamilyProperties2> properties2(count, {VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2});
        vkGetPhysicalDeviceQueueFamilyProperties2(instance.physicalDevice, &count, properties2.data());
        std::vector<uint32_t> bits;
        for (uint32_t i = 0; i < count; ++i) {
            bits.push_back(properties[i].timestampValidBits);
            bits.push_back(properties2[i].queueFamilyProperties.timestampValidBits);
        }
        return bits;
    };
    auto computeAndGraphics = [](const LayerInstance& instance) {
        VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        vkGetPhysicalDeviceProperties2(instance.physicalDevice, &properties);
        return properties.properties.limits.timestampComputeAndGraphics;
    };
    LayerInstance plain(false);
    ASSERT_EQ(plain.createResult, VK_SUCCESS);
    const std::vector<uint32_t> driver = families(plain);
    // `driver[0]` is family 0's bits from the core query. Without driver timestamps, zeros would
    // prove nothing.
    ASSERT_TRUE(computeAndGraphics(plain) == VK_TRUE && driver[0] != 0) << "the driver has no timestamps; the case shows nothing";
    Profile profile("no-timestamps");
    LayerInstance hidden(kLimitsAboveValidation);
    ASSERT_EQ(hidden.createResult, VK_SUCCESS);
    EXPECT_EQ(computeAndGraphics(hidden), VK_FALSE);
    const std::vector<uint32_t> none = families(hidden);
    // The profile keeps every family and only clears its timestamp bits.
    EXPECT_EQ(none.size(), driver.size());
    for (uint32_t bits : none) EXPECT_EQ(bits, 0u);
}

// Validation above the layer judges against the device the profile presents:
// a timestamp written on a family without them is an error it reports.
TEST(SubmissionFaults, ValidationAboveSeesNoTimestamps) {
    Profile profile("no-timestamps");
    // Validation is named ahead of the limits layer so it judges the family through the layer's
    // report of zero timestamp bits.
    LayerInstance instance({kValidation, VORN_LIMITS_LAYER_NAME});
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    Device d(instance);
    ASSERT_NE(d.device, VK_NULL_HANDLE);
    // The zeroed create info selects queue family 0, the family the device's queue comes from.
    VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateCommandPool(d.device, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
                                                VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer commands = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(d.device, &allocateInfo, &commands), VK_SUCCESS);
    VkQueryPoolCreateInfo queryInfo = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    queryInfo.queryCount = 1;
    VkQueryPool queries = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateQueryPool(d.device, &queryInfo, nullptr, &queries), VK_SUCCESS);
    VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    ASSERT_EQ(vkBeginCommandBuffer(commands, &begin), VK_SUCCESS);
    // Reset first, so the only error expected comes from the timestamp write.
    vkCmdResetQueryPool(commands, queries, 0, 1);
    // The expected flag covers the single write that should be reported.
    instance.validation.expected = true;
    vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, queries, 0);
    instance.validation.expected = false;
    EXPECT_GE(instance.validation.errors, 1);
    // Every message must name `timestampValidBits`, so no unrelated error counts toward the total.
    for (const std::string& message : instance.validation.messages)
        EXPECT_NE(message.find("timestampValidBits"), std::string::npos) << message;
    EXPECT_EQ(vkEndCommandBuffer(commands), VK_SUCCESS);
    vkDestroyQueryPool(d.device, queries, nullptr);
    vkDestroyCommandPool(d.device, pool, nullptr);
}

TEST(SubmissionFaults, ALossAtNoSubmissionRefusesTheInstance) {
    // An empty count, zero, trailing characters, a negative value and a number beyond 64 bits must
    // all refuse the instance.
    for (const char* names : {"device-lost-at-submit=", "device-lost-at-submit=0", "device-lost-at-submit=3x",
                              "device-lost-at-submit=-1", "device-lost-at-submit=99999999999999999999999"}) {
        Profile profile(names);
        LayerInstance refused(kLimitsAboveValidation);
        EXPECT_EQ(refused.createResult, VK_ERROR_INITIALIZATION_FAILED) << names;
    }
}

}  // namespace
}  // namespace vorn::test
