// The call profiles of the limits layer: the K-th call of a named command
// fails once, with the error given or the first one the Vulkan specification lists,
// below the validation layer, which sees what the application asks.

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/emulators/vulkan_layer/layer_instance.h"
#include "tests/emulators/vulkan_limits_layer/limits_profile.h"
#include "tests/support/test_child.h"

namespace vorn::test {
namespace {

// A device of family 0 whose objects one call each of a few commands makes
// and the destructor destroys.
struct CallFaultDevice {
    // A failed create_device leaves device null, which the destructor and the tests check.
    explicit CallFaultDevice(const LayerInstance& instance) { EXPECT_EQ(instance.create_device({}, &device), VK_SUCCESS); }
    ~CallFaultDevice() {
        if (device == VK_NULL_HANDLE) return;
        // Waits for the device to go idle before destroying anything; pools go last of the
        // objects, taking their command buffers with them, then the device.
        vkDeviceWaitIdle(device);
        for (VkFence fence : fences) vkDestroyFence(device, fence, nullptr);
        for (VkSemaphore semaphore : semaphores) vkDestroySemaphore(device, semaphore, nullptr);
        for (VkCommandPool pool : pools) vkDestroyCommandPool(device, pool, nullptr);
        vkDestroyDevice(device, nullptr);
    }
    CallFaultDevice(const CallFaultDevice&) = delete;
    CallFaultDevice& operator=(const CallFaultDevice&) = delete;

    // Keeps only successful fences, so vkResetFences below and the destructor never see a null
    // handle.
    VkResult create_fence() {
        VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        VkFence fence = VK_NULL_HANDLE;
        const VkResult result = vkCreateFence(device, &info, nullptr, &fence);
        if (result == VK_SUCCESS) fences.push_back(fence);
        return result;
    }
    VkResult create_semaphore() {
        VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkSemaphore semaphore = VK_NULL_HANDLE;
        const VkResult result = vkCreateSemaphore(device, &info, nullptr, &semaphore);
        if (result == VK_SUCCESS) semaphores.push_back(semaphore);
        return result;
    }
    // A pool with one command buffer, begun and ended.
    VkResult record() {
        VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        VkCommandPool pool = VK_NULL_HANDLE;
        // poolInfo is zero apart from its type, so the pool is for queue family 0 with no flags.
        VkResult result = vkCreateCommandPool(device, &poolInfo, nullptr, &pool);
        if (result != VK_SUCCESS) return result;
        // Kept before the later steps, so a failure in allocation, begin or end still leaves the
        // pool for the destructor.
        pools.push_back(pool);
        VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocateInfo.commandPool = pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        // The buffer is never freed alone; it goes when its pool is destroyed.
        result = vkAllocateCommandBuffers(device, &allocateInfo, &commandBuffer);
        if (result != VK_SUCCESS) return result;
        VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        result = vkBeginCommandBuffer(commandBuffer, &begin);
        if (result != VK_SUCCESS) return result;
        return vkEndCommandBuffer(commandBuffer);
    }

    VkDevice device = VK_NULL_HANDLE;
    std::vector<VkFence> fences;
    std::vector<VkSemaphore> semaphores;
    std::vector<VkCommandPool> pools;
};

// Run in a child of its own, whose first calls the counts start at: three
// calls each of a few commands, of which the one VORN_TEST_FAILING_CALL
// names ("NAME:K:RESULT", the result as a number) fails alone.
TEST(CallFaults, ThreeCallsOfEachCommandInAFreshProcess) {
    const char* failing = std::getenv("VORN_TEST_FAILING_CALL");
    // Set only by the parent test, so a normal run skips this one.
    if (failing == nullptr) GTEST_SKIP() << "run by TheKthCallOfANamedCommandFailsOnce";
    const std::string failingCall = failing;
    // Splits at the first and last colons: "vkCreateFence:2:-1" gives name vkCreateFence, k 2 and
    // expected -1, which is VK_ERROR_OUT_OF_HOST_MEMORY.
    const size_t first = failingCall.find(':'), second = failingCall.rfind(':');
    const std::string name = failingCall.substr(0, first);
    const int k = std::atoi(failingCall.substr(first + 1, second - first - 1).c_str());
    const VkResult expected = VkResult(std::atoi(failingCall.substr(second + 1).c_str()));

    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    CallFaultDevice d(instance);
    ASSERT_NE(d.device, VK_NULL_HANDLE);
    struct Command {
        const char* name;
        std::function<VkResult()> call;
    };
    // Order matters: vkResetFences uses the first fence, which exists because vkCreateFence fails
    // at most one of its three calls.
    const Command commands[] = {
        {"vkCreateFence", [&] { return d.create_fence(); }},
        {"vkCreateSemaphore", [&] { return d.create_semaphore(); }},
        {"vkResetFences", [&] { return vkResetFences(d.device, 1, &d.fences.front()); }},
    };
    // Each command gets its three calls before the next command starts.
    for (const Command& command : commands) {
        for (int call = 1; call <= 3; ++call) {
            // Only the named command's k-th call may fail; every other call, including other
            // commands' k-th calls, must succeed.
            const bool fails = name == command.name && call == k;
            EXPECT_EQ(command.call(), fails ? expected : VK_SUCCESS) << command.name << " call " << call;
        }
    }
    // The command buffer's chain: a failed step ends the recording there.
    for (int call = 1; call <= 3; ++call) {
        // While nothing has failed, each recording calls every step of the chain once, so
        // recording K makes call K of the named step; for vkEndCommandBuffer:3, recordings 1 and 2
        // succeed and the third end fails.
        const bool inChain = name == "vkCreateCommandPool" || name == "vkAllocateCommandBuffers" ||
                             name == "vkBeginCommandBuffer" || name == "vkEndCommandBuffer";
        EXPECT_EQ(d.record(), inChain && call == k ? expected : VK_SUCCESS) << "recording " << call;
    }
}

TEST(CallFaults, TheKthCallOfANamedCommandFailsOnce) {
    struct Case {
        const char* profile;
        const char* failing;  // NAME:K:the VkResult expected
    };
    // The expected results as numbers, the form the child parses.
    const std::string host = std::to_string(int(VK_ERROR_OUT_OF_HOST_MEMORY));
    const std::string device = std::to_string(int(VK_ERROR_OUT_OF_DEVICE_MEMORY));
    const Case cases[] = {
        // Without a result: the first error the Vulkan specification lists.
        {"fail-call=vkCreateFence:2", "vkCreateFence:2:"},
        {"fail-call=vkResetFences:1", "vkResetFences:1:d"},
        {"fail-call=vkCreateSemaphore:3:VK_ERROR_OUT_OF_DEVICE_MEMORY", "vkCreateSemaphore:3:d"},
        {"fail-call=vkAllocateCommandBuffers:2", "vkAllocateCommandBuffers:2:"},
        {"fail-call=vkBeginCommandBuffer:1:VK_ERROR_OUT_OF_DEVICE_MEMORY", "vkBeginCommandBuffer:1:d"},
        {"fail-call=vkEndCommandBuffer:3", "vkEndCommandBuffer:3:"},
        {"trace-calls,fail-call=vkCreateCommandPool:1", "vkCreateCommandPool:1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        std::string failing = c.failing;
        // A trailing d is replaced by the device-memory number, otherwise the host-memory number
        // is appended: "vkResetFences:1:d" becomes "vkResetFences:1:-2" and "vkCreateFence:2:"
        // becomes "vkCreateFence:2:-1", so without a given result vkResetFences is expected to
        // fail as out of device memory.
        failing = failing.back() == 'd' ? failing.substr(0, failing.size() - 1) + device : failing + host;
        // A fresh child per case, so every command's count starts at one there.
        const int status = run_test_child("CallFaults.ThreeCallsOfEachCommandInAFreshProcess",
                                          {std::string("VORN_DEVICE_PROFILE=") + c.profile, "VORN_TEST_FAILING_CALL=" + failing});
        // Passes only on a normal exit with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
}

TEST(CallFaults, TracingNamesEveryCallWithItsNumberAndResult) {
    Profile profile("trace-calls");
    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    CallFaultDevice d(instance);
    ASSERT_NE(d.device, VK_NULL_HANDLE);
    testing::internal::CaptureStderr();
    ASSERT_EQ(d.create_fence(), VK_SUCCESS);
    ASSERT_EQ(d.create_fence(), VK_SUCCESS);
    // The captured text holds only what the two fence creations traced.
    const std::string traced = testing::internal::GetCapturedStderr();
    // The process's count goes on from the earlier tests': two lines that
    // follow each other.
    const size_t at = traced.find("[vorn device limits] call vkCreateFence ");
    ASSERT_NE(at, std::string::npos) << traced;
    // Reads the call number after the first traced vkCreateFence; if it is 17, lines for 17 and 18
    // with VK_SUCCESS must both be present.
    const uint64_t number = std::strtoull(traced.c_str() + at + std::string("[vorn device limits] call vkCreateFence ").size(), nullptr, 10);
    EXPECT_NE(traced.find("call vkCreateFence " + std::to_string(number) + " VK_SUCCESS"), std::string::npos) << traced;
    EXPECT_NE(traced.find("call vkCreateFence " + std::to_string(number + 1) + " VK_SUCCESS"), std::string::npos) << traced;
}

TEST(CallFaults, AProfileWithoutAValidValueRefusesTheInstance) {
    // Instance creation must refuse each value: a missing, zero or non-numeric K, an unknown
    // command, vkFreeDescriptorSets, VK_SUCCESS or an unknown name as the result, and an empty
    // command name.
    for (const char* names : {"fail-call=vkCreateFence", "fail-call=vkCreateFence:0", "fail-call=vkCreateFence:x",
                              "fail-call=vkNoSuchCommand:1", "fail-call=vkFreeDescriptorSets:1", "fail-call=vkCreateFence:1:VK_SUCCESS",
                              "fail-call=vkCreateFence:1:VK_ERROR_NOT_A_RESULT", "fail-call=:1"}) {
        SCOPED_TRACE(names);
        Profile profile(names);
        LayerInstance refused(kLimitsAboveValidation);
        EXPECT_EQ(refused.createResult, VK_ERROR_INITIALIZATION_FAILED);
    }
}

}  // namespace
}  // namespace vorn::test
