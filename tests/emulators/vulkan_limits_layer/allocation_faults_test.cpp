// The allocation profiles of the limits layer: device memory as a GPU runs
// out of it, below the validation layer, which sees what the application asks.

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/emulators/vulkan_layer/layer_instance.h"
#include "tests/emulators/vulkan_limits_layer/limits_profile.h"
#include "tests/support/test_child.h"

namespace vorn::test {
namespace {

// 1 << 20 is 1048576 bytes, so 4 * kMiB below is 4194304.
constexpr VkDeviceSize kMiB = VkDeviceSize(1) << 20;

// A device of the instance and its first memory type of the first
// device-local heap, where allocations go.
class Memory {
public:
    // Creates a device with no extensions and picks the lowest-indexed memory type whose heap is
    // device-local; the loop's second condition stops at the first match, and mType left at
    // UINT32_MAX means none was found.
    explicit Memory(LayerInstance& instance) : mInstance(instance) {
        EXPECT_EQ(instance.create_device({}, &mDevice), VK_SUCCESS);
        vkGetPhysicalDeviceMemoryProperties(instance.physicalDevice, &mProperties);
        for (uint32_t i = 0; i < mProperties.memoryTypeCount && mType == UINT32_MAX; ++i)
            if (mProperties.memoryHeaps[mProperties.memoryTypes[i].heapIndex].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) mType = i;
        EXPECT_NE(mType, UINT32_MAX);
    }
    // Live allocations are freed before the device that owns them is destroyed; the null check
    // covers a device whose creation failed.
    ~Memory() {
        for (VkDeviceMemory memory : mLive) vkFreeMemory(mDevice, memory, nullptr);
        if (mDevice != VK_NULL_HANDLE) vkDestroyDevice(mDevice, nullptr);
    }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // Only successful allocations are kept, so a refused one is neither freed by the destructor
    // nor picked by free_last.
    VkResult allocate(VkDeviceSize bytes) {
        VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        info.allocationSize = bytes;
        info.memoryTypeIndex = mType;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        const VkResult result = vkAllocateMemory(mDevice, &info, nullptr, &memory);
        if (result == VK_SUCCESS) mLive.push_back(memory);
        return result;
    }
    // Frees the newest live allocation; at least one must exist, as back() on an empty vector is
    // undefined.
    void free_last() {
        vkFreeMemory(mDevice, mLive.back(), nullptr);
        mLive.pop_back();
    }
    // Reads the properties captured at construction, so it shows the heap size as reported through
    // the layers then, not a fresh query.
    VkDeviceSize heap_size() const { return mProperties.memoryHeaps[mProperties.memoryTypes[mType].heapIndex].size; }

private:
    LayerInstance& mInstance;
    VkDevice mDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties mProperties = {};
    uint32_t mType = UINT32_MAX;
    // Handles in allocation order, newest last.
    std::vector<VkDeviceMemory> mLive;
};

// Run in a child of its own, whose first allocations the count starts at:
// four allocations, of which the one fail-allocation names fails alone.
TEST(AllocationFaults, FourAllocationsOfAFreshProcess) {
    // Set only by the parent test, so in a normal run this test skips.
    const char* expected = std::getenv("VORN_TEST_FAILING_ALLOCATION");
    if (expected == nullptr) GTEST_SKIP() << "run by TheKthAllocationOfTheProcessFailsOnceAsOutOfDeviceMemory";
    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    Memory memory(instance);
    // With the variable at 3, calls 1, 2 and 4 must succeed and call 3 alone must fail, showing
    // the fault fires once.
    for (int call = 1; call <= 4; ++call) {
        // 64 * 1024 is 65536 bytes, small enough for any heap.
        const VkResult result = memory.allocate(64 * 1024);
        EXPECT_EQ(result, call == std::atoi(expected) ? VK_ERROR_OUT_OF_DEVICE_MEMORY : VK_SUCCESS) << "allocation " << call;
    }
}

TEST(AllocationFaults, TheKthAllocationOfTheProcessFailsOnceAsOutOfDeviceMemory) {
    // Each k runs in a fresh child so the process's allocation count starts at one; the profile's
    // K and the expected index are the same number.
    for (int k : {1, 3}) {
        SCOPED_TRACE(k);
        const std::string count = std::to_string(k);
        const int status = run_test_child("AllocationFaults.FourAllocationsOfAFreshProcess",
                                          {"VORN_DEVICE_PROFILE=fail-allocation=" + count, "VORN_TEST_FAILING_ALLOCATION=" + count});
        // Passes only on a normal exit with status 0; a signal or a failed expectation in the
        // child fails it.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
}

TEST(AllocationFaults, ASmallDeviceLocalHeapIsReportedBudgetedAndEnforced) {
    Profile profile("device-local-heap=4MiB");
    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    Memory memory(instance);
    EXPECT_EQ(memory.heap_size(), 4 * kMiB);

    // The budget structure is chained through pNext, so each query of properties fills it too.
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
    VkPhysicalDeviceMemoryProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2, &budget};
    vkGetPhysicalDeviceMemoryProperties2(instance.physicalDevice, &properties);
    uint32_t heap = UINT32_MAX;
    // Finds the first device-local heap by its flags, independently of the type Memory picked.
    for (uint32_t i = 0; i < properties.memoryProperties.memoryHeapCount && heap == UINT32_MAX; ++i)
        if (properties.memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) heap = i;
    ASSERT_NE(heap, UINT32_MAX);
    EXPECT_EQ(properties.memoryProperties.memoryHeaps[heap].size, 4 * kMiB);
    // Nothing is allocated yet, so usage is zero and the budget cannot exceed the 4 MiB heap.
    EXPECT_LE(budget.heapBudget[heap], 4 * kMiB);
    EXPECT_EQ(budget.heapUsage[heap], 0u);

    // 3 MiB fit; another 2 do not, until the first goes.
    ASSERT_EQ(memory.allocate(3 * kMiB), VK_SUCCESS);
    // Queried again through the same chain to refresh the budget after the 3 MiB allocation.
    vkGetPhysicalDeviceMemoryProperties2(instance.physicalDevice, &properties);
    EXPECT_EQ(budget.heapUsage[heap], 3 * kMiB);
    // 3 + 2 = 5 MiB exceeds the 4 MiB heap; once the 3 MiB block is freed, 2 MiB fits.
    EXPECT_EQ(memory.allocate(2 * kMiB), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    memory.free_last();
    EXPECT_EQ(memory.allocate(2 * kMiB), VK_SUCCESS);
}

TEST(AllocationFaults, MaxAllocationsIsReportedAndALiveAllocationPastItIsRefused) {
    Profile profile("max-allocations=3");
    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    VkPhysicalDeviceProperties properties = {};
    vkGetPhysicalDeviceProperties(instance.physicalDevice, &properties);
    // The limit must show in both the original and the version 2 property queries.
    EXPECT_EQ(properties.limits.maxMemoryAllocationCount, 3u);
    VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    vkGetPhysicalDeviceProperties2(instance.physicalDevice, &properties2);
    EXPECT_EQ(properties2.properties.limits.maxMemoryAllocationCount, 3u);

    Memory memory(instance);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(memory.allocate(4096), VK_SUCCESS);
    // Validation above the layer may report the fourth as the application's
    // fault (its later releases do).
    instance.validation.expected = true;
    EXPECT_EQ(memory.allocate(4096), VK_ERROR_TOO_MANY_OBJECTS);
    instance.validation.expected = false;
    // Every captured message must name the limit; no messages at all also passes.
    for (const std::string& message : instance.validation.messages)
        EXPECT_NE(message.find("maxMemoryAllocationCount"), std::string::npos) << message;
    // The limit counts live allocations: freeing one of the three makes room for another.
    memory.free_last();
    EXPECT_EQ(memory.allocate(4096), VK_SUCCESS);
}

TEST(AllocationFaults, TracingCountsEveryAllocation) {
    Profile profile("trace-allocations");
    LayerInstance instance(kLimitsAboveValidation);
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    Memory memory(instance);
    // Capture starts after the instance and device exist, so the text holds what the two
    // allocations traced.
    testing::internal::CaptureStderr();
    ASSERT_EQ(memory.allocate(4096), VK_SUCCESS);
    ASSERT_EQ(memory.allocate(8192), VK_SUCCESS);
    const std::string traced = testing::internal::GetCapturedStderr();
    // Only the text from the colon on is matched, leaving the prefix and the type number free.
    EXPECT_NE(traced.find(": 4096 bytes of memory type"), std::string::npos) << traced;
    EXPECT_NE(traced.find(": 8192 bytes of memory type"), std::string::npos) << traced;
}

TEST(AllocationFaults, AProfileWithoutAValidValueRefusesTheInstance) {
    // Instance creation must refuse each value: a zero, non-numeric or letter-suffixed count, and
    // a heap size with trailing letters or no value at all.
    for (const char* names : {"fail-allocation=0", "fail-allocation=two", "device-local-heap=12X", "device-local-heap=",
                              "max-allocations=0", "max-allocations=4096K"}) {
        SCOPED_TRACE(names);
        Profile profile(names);
        LayerInstance refused(kLimitsAboveValidation);
        EXPECT_EQ(refused.createResult, VK_ERROR_INITIALIZATION_FAILED);
    }
}

}  // namespace
}  // namespace vorn::test
