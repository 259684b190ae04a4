#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/retained_blocks.h"
#include "core/system_allocator.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_memory.h"
#include "gfx/vulkan/vk_texture.h"
#include "tests/gfx/gpu_test.h"
#include "tests/support/sanitizers.h"

namespace vorn {
namespace {

using test::GpuTest;

// The device's own limit, put back however the test ends.
class LimitOverride {
public:
    explicit LimitOverride(GraphicsDevice* device)
        : mDevice(device),
          mCount(device->mVkLimits.maxMemoryAllocationCount),
          mMemory(device->mMemoryProperties),
          mBudget(device->mMemoryBudget) {}
    ~LimitOverride() {
        mDevice->mVkLimits.maxMemoryAllocationCount = mCount;
        mDevice->mMemoryProperties = mMemory;
        mDevice->mMemoryBudget = mBudget;
    }
    LimitOverride(const LimitOverride&) = delete;
    LimitOverride& operator=(const LimitOverride&) = delete;

private:
    GraphicsDevice* mDevice;
    uint32_t mCount;
    VkPhysicalDeviceMemoryProperties mMemory;
    bool mBudget;
};

// A device that allows few allocations (4096 is the least Vulkan promises,
// and what some drivers report) is never asked for more: the creation past
// it is refused, naming the limit, and one freed makes room again.
TEST_F(GpuTest, AllocationsStopAtTheDevicesMaxMemoryAllocationCount) {
    LimitOverride restore(mDevice);
    const uint32_t live = mDevice->mLiveAllocations.load();
    mDevice->mVkLimits.maxMemoryAllocationCount = live + 2;
    GraphicsBuffer* first = create_buffer(mDevice, 256, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "first");
    Texture* second = create_texture(mDevice, ETextureType::Texture2D, 4, 4, 1, 1, false, EFormat::RGBA8_UNORM, nullptr, "second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(mDevice->mLiveAllocations.load(), live + 2);
    EXPECT_EQ(create_buffer(mDevice, 256, 4, EBufferUsage::Upload, EBufferFlags::None, "third"), nullptr);
    EXPECT_EQ(create_texture(mDevice, ETextureType::Texture2D, 4, 4, 1, 1, false, EFormat::RGBA8_UNORM, nullptr, "fourth"), nullptr);
    EXPECT_EQ(mLog->count_containing("the buffer third cannot be allocated: the device already holds"), 1u) << mLog->dump();
    EXPECT_EQ(mLog->count_containing("the image fourth cannot be allocated: the device already holds"), 1u) << mLog->dump();
    EXPECT_EQ(mDevice->mLiveAllocations.load(), live + 2);
    destroy_buffer(first);
    GraphicsBuffer* third = create_buffer(mDevice, 256, 4, EBufferUsage::Upload, EBufferFlags::None, "third");
    EXPECT_NE(third, nullptr);
    if (third != nullptr) destroy_buffer(third);
    destroy_texture(second);
    EXPECT_EQ(mDevice->mLiveAllocations.load(), live);
}

// An allocation larger than its heap is invalid use of the device: refused
// before the driver is asked (the validation layer would report it).
// Blocks the process keeps for reuse are given back before device memory is
// allocated, as before any fresh mapping: kept beside it, they carried a
// load past its memory limit.
TEST_F(GpuTest, KeptBlocksAreGivenBackBeforeDeviceMemoryIsAllocated) {
    if (VORN_TEST_ASAN) GTEST_SKIP() << "under AddressSanitizer every block stays on its heap";
    SystemAllocator system;
    const uint64_t bytes = retained_blocks::kLeastRetainedBytes * 2;
    auto* block = static_cast<uint8_t*>(system.allocate(bytes, 16));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, bytes);
    system.deallocate(block);
    ASSERT_GT(retained_blocks::kept_bytes(), 0u) << "the freed block is kept";
    GraphicsBuffer* buffer = create_buffer(mDevice, 1 << 20, 4, EBufferUsage::Upload, EBufferFlags::None, "staging");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(retained_blocks::kept_bytes(), 0u);
    destroy_buffer(buffer);
}

TEST_F(GpuTest, AnAllocationLargerThanItsHeapIsRefusedBeforeTheDriverSeesIt) {
    LimitOverride restore(mDevice);
    VkPhysicalDeviceMemoryProperties& memory = mDevice->mMemoryProperties;
    for (uint32_t heap = 0; heap < memory.memoryHeapCount; ++heap) memory.memoryHeaps[heap].size = 64 * 1024;
    EXPECT_EQ(create_buffer(mDevice, 1 << 20, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "large"), nullptr);
    EXPECT_EQ(mLog->count_containing("the buffer large needs 1048576 bytes, more than the device's memory heap"), 1u) << mLog->dump();
    GraphicsBuffer* small = create_buffer(mDevice, 1024, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "small");
    EXPECT_NE(small, nullptr);
    if (small != nullptr) destroy_buffer(small);
}

// What a heap can still take counts what the engine holds of it, against the
// heap's size where the device reports no budget.
TEST_F(GpuTest, TheMemoryRoomCountsWhatTheEngineHolds) {
    LimitOverride restore(mDevice);
    mDevice->mMemoryBudget = false;
    const DeviceMemoryRoom before = get_device_memory_room(mDevice, EBufferUsage::DeviceLocal);
    EXPECT_FALSE(before.budget);
    EXPECT_GT(before.bound, 0u);
    EXPECT_EQ(before.available, before.bound - before.used);
    EXPECT_EQ(before.maxAllocations, mDevice->mVkLimits.maxMemoryAllocationCount);
    GraphicsBuffer* buffer = create_buffer(mDevice, 1 << 20, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "held");
    ASSERT_NE(buffer, nullptr);
    const DeviceMemoryRoom after = get_device_memory_room(mDevice, EBufferUsage::DeviceLocal);
    EXPECT_EQ(after.used, before.used + buffer->mMemoryBytes);
    EXPECT_EQ(after.available, before.available - buffer->mMemoryBytes);
    EXPECT_EQ(after.allocations, before.allocations - 1);
    destroy_buffer(buffer);
    EXPECT_EQ(get_device_memory_room(mDevice, EBufferUsage::DeviceLocal).used, before.used);

    // Where the device reports a budget, the bound is within the heap.
    if (!vk_device_offers_extension(mDevice->mPhysicalDevice, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME)) return;
    mDevice->mMemoryBudget = true;
    const DeviceMemoryRoom budgeted = get_device_memory_room(mDevice, EBufferUsage::DeviceLocal);
    EXPECT_TRUE(budgeted.budget);
    EXPECT_LE(budgeted.bound, before.bound);
}

}  // namespace
}  // namespace vorn
