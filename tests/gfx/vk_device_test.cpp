/*
 * Tests how the engine picks a physical device, its queue families and its memory types, and how
 * device creation and teardown behave. The selection, queue and memory helpers are pure functions,
 * so they are checked on hand-built candidates, family tables and memory properties with worked
 * expected indices. The GpuTest cases check the device the fixture created on this machine,
 * creation paths that must fail without leaving any allocated bytes, and the leak report on
 * teardown. Failures are forced by disabling the validation layer through the loader's environment
 * or by swapping the persistent allocator, and each is undone as soon as create_device returns.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/memory_globals.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_memory.h"
#include "gfx/vulkan/vk_physical_device.h"
#include "gfx/vulkan/vk_queue.h"
#include "tests/gfx/gpu_test.h"

namespace vorn {
namespace {

using test::GpuTest;

// The number of bytes in one GiB, 1 << 30.
constexpr uint64_t GiB = 1ull << 30;
constexpr VkPhysicalDeviceType kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType kOther = VK_PHYSICAL_DEVICE_TYPE_OTHER;
constexpr VkPhysicalDeviceType kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;

// Builds a candidate with the host heap, when it is nonzero, placed first, followed by the
// device-local heaps in the order given; heapCount counts up from 0.
VkDeviceCandidate candidate(VkPhysicalDeviceType type, uint32_t vendor, std::initializer_list<uint64_t> localHeaps,
                            uint64_t hostHeap = 0) {
    VkDeviceCandidate c = {type, vendor, 0, {}};
    if (hostHeap != 0) c.heaps[c.heapCount++] = {hostHeap, 0};
    for (uint64_t size : localHeaps) c.heaps[c.heapCount++] = {size, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    return c;
}

struct SelectionCase {
    const char* name;
    std::vector<VkDeviceCandidate> devices;
    EDeviceSelection mode;
    uint32_t value;
    int32_t expected;
};

// The cases encode these rules: the largest device-local heap wins, and ties keep the earlier
// device. A type score of 0 loses to any scored type whatever its heap. A device without a
// device-local heap is never picked. ByVendor picks the largest heap among devices whose id
// matches. ByIndex must be below the count. An unknown mode finds nothing.
TEST(DeviceSelection, ModesPickTheDevicesTheyDescribe) {
    const SelectionCase cases[] = {
        {"larger discrete heap wins", {candidate(kDiscrete, 0x10DE, {8 * GiB}), candidate(kDiscrete, 0x10DE, {16 * GiB})},
         EDeviceSelection::BestDevice, 0, 1},
        {"equal heaps keep the first", {candidate(kDiscrete, 0x10DE, {8 * GiB}), candidate(kDiscrete, 0x1002, {8 * GiB})},
         EDeviceSelection::BestDevice, 0, 0},
        {"integrated with the larger heap stays",
         {candidate(kIntegrated, 0x8086, {16 * GiB}), candidate(kDiscrete, 0x10DE, {8 * GiB})}, EDeviceSelection::BestDevice, 0, 0},
        {"unscored device gives way", {candidate(kOther, 0x1234, {4 * GiB}), candidate(kCpu, 0x10005, {8 * GiB})},
         EDeviceSelection::BestDevice, 0, 1},
        {"unscored never replaces a scored one", {candidate(kCpu, 0x10005, {1 * GiB}), candidate(kOther, 0x1234, {64 * GiB})},
         EDeviceSelection::BestDevice, 0, 0},
        {"host heaps do not count", {candidate(kDiscrete, 0x10DE, {}, 64 * GiB), candidate(kCpu, 0x10005, {1 * GiB})},
         EDeviceSelection::BestDevice, 0, 1},
        {"no device-local heap anywhere", {candidate(kDiscrete, 0x10DE, {}, 8 * GiB)}, EDeviceSelection::BestDevice, 0, kVkNoDevice},
        {"no devices", {}, EDeviceSelection::BestDevice, 0, kVkNoDevice},
        {"vendor: largest heap of that vendor",
         {candidate(kDiscrete, 0x10DE, {8 * GiB}), candidate(kDiscrete, 0x1002, {32 * GiB}), candidate(kIntegrated, 0x10DE, {12 * GiB})},
         EDeviceSelection::ByVendor, uint32_t(EDeviceVendor::NVIDIA), 2},
        {"vendor: first on a tie", {candidate(kDiscrete, 0x8086, {8 * GiB}), candidate(kDiscrete, 0x8086, {8 * GiB})},
         EDeviceSelection::ByVendor, uint32_t(EDeviceVendor::Intel), 0},
        {"vendor Other looks for 0xFFFF", {candidate(kCpu, 0x10005, {8 * GiB}), candidate(kCpu, 0xFFFF, {1 * GiB})},
         EDeviceSelection::ByVendor, uint32_t(EDeviceVendor::Other), 1},
        {"vendor without device-local heap", {candidate(kDiscrete, 0x1002, {}, 8 * GiB)}, EDeviceSelection::ByVendor,
         uint32_t(EDeviceVendor::AMD), kVkNoDevice},
        {"index inside", {candidate(kCpu, 1, {1}), candidate(kCpu, 2, {1})}, EDeviceSelection::ByIndex, 1, 1},
        {"index equal to the count", {candidate(kCpu, 1, {1}), candidate(kCpu, 2, {1})}, EDeviceSelection::ByIndex, 2, kVkNoDevice},
        {"unknown mode", {candidate(kCpu, 1, {1})}, EDeviceSelection(3), 0, kVkNoDevice},
    };
    for (const SelectionCase& c : cases)
        EXPECT_EQ(vk_select_device_candidate(c.devices.data(), uint32_t(c.devices.size()), c.mode, c.value), c.expected) << c.name;
}

// Vendor indices map to fixed PCI ids, and device types rank discrete 4, virtual 3, integrated 2,
// CPU 1 and other 0.
TEST(DeviceSelection, VendorIdsAndTypeScores) {
    EXPECT_EQ(vk_vendor_pci_id(0), 0x8086u);
    EXPECT_EQ(vk_vendor_pci_id(1), 0x1002u);
    EXPECT_EQ(vk_vendor_pci_id(2), 0x10DEu);
    EXPECT_EQ(vk_vendor_pci_id(3), 0xFFFFu);
    // Any index past the known ones maps to 0xFFFF, the same id as index 3.
    EXPECT_EQ(vk_vendor_pci_id(9), 0xFFFFu);
    // An id that does not match a known vendor maps to Other, even though Other's own lookup id is
    // 0xFFFF.
    EXPECT_EQ(vk_vendor_from_pci_id(0x10005), EDeviceVendor::Other);
    EXPECT_EQ(vk_vendor_from_pci_id(0x10DE), EDeviceVendor::NVIDIA);
    EXPECT_EQ(vk_device_type_score(kIntegrated), 2u);
    EXPECT_EQ(vk_device_type_score(kDiscrete), 4u);
    EXPECT_EQ(vk_device_type_score(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), 3u);
    EXPECT_EQ(vk_device_type_score(kCpu), 1u);
    EXPECT_EQ(vk_device_type_score(kOther), 0u);
}

TEST(DeviceSelection, QueueFamiliesTakeTheLastMatchWithAtMostFourQueues) {
    const VkQueueFamilyProperties families[] = {
        {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT, 16, 64, {1, 1, 1}},
        {VK_QUEUE_COMPUTE_BIT, 8, 64, {1, 1, 1}},
        {VK_QUEUE_VIDEO_ENCODE_BIT_KHR, 1, 64, {1, 1, 1}},
        {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 2, 64, {1, 1, 1}},
    };
    // Worked: family 3 is the last with graphics and compute, and its 2 queues stay under the cap
    // of 4. Family 2 is the video family, with its 1 queue.
    VkQueueFamilyChoice choice = vk_choose_queue_families(families, 4);
    EXPECT_EQ(choice.graphicsFamily, 3u);
    EXPECT_EQ(choice.graphicsCount, 2u);
    EXPECT_EQ(choice.videoFamily, 2u);
    EXPECT_EQ(choice.videoCount, 1u);
    // Only family 0 is looked at: its 16 queues are capped at 4, and there is no video family.
    choice = vk_choose_queue_families(families, 1);
    EXPECT_EQ(choice.graphicsCount, 4u);
    EXPECT_EQ(choice.videoFamily, kVkNoQueueFamily);
    EXPECT_EQ(choice.videoCount, 0u);
}

TEST(DeviceSelection, ResourcesAreSharedOnlyAcrossTwoDistinctFamilies) {
    struct Case {
        uint32_t graphics, video, count;
    };
    constexpr uint32_t kNone = kVkNoQueueFamily;
    // A count of 2 only when both families exist and differ; the same family twice, or a missing
    // one, shares nothing.
    for (const Case& c : {Case{0, 1, 2}, Case{3, 2, 2}, Case{1, 1, 0}, Case{0, kNone, 0}, Case{kNone, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "graphics " << c.graphics << ", video " << c.video);
        VkQueueFamilyChoice choice;
        choice.graphicsFamily = c.graphics;
        choice.videoFamily = c.video;
        const VkSharedQueueFamilies shared = vk_shared_queue_families(choice);
        ASSERT_EQ(shared.count, c.count);
        if (c.count == 2) {
            EXPECT_EQ(shared.indices[0], c.graphics);
            EXPECT_EQ(shared.indices[1], c.video);
        }
    }
}

// The video family serves video encode alone: a device whose encode
// extensions are not enabled makes no queue on it and shares nothing with it.
TEST(DeviceSelection, WithoutVideoEncodeTheVideoFamilyGetsNoQueues) {
    VkQueueFamilyChoice found;
    found.graphicsFamily = 0;
    found.graphicsCount = 4;
    found.videoFamily = 1;
    found.videoCount = 2;
    found.videoTransfers = true;

    // With VideoEncode among the capabilities, the video family, its count and its transfer flag
    // pass through unchanged.
    const VkQueueFamilyChoice with = vk_queue_families_for(found, EDeviceCapability::RayTracing | EDeviceCapability::VideoEncode);
    EXPECT_EQ(with.videoFamily, 1u);
    EXPECT_EQ(with.videoCount, 2u);
    EXPECT_TRUE(with.videoTransfers);
    EXPECT_EQ(vk_shared_queue_families(with).count, 2u);

    // Without VideoEncode only the video fields are cleared; the graphics family and count stay as
    // found.
    const VkQueueFamilyChoice without = vk_queue_families_for(found, EDeviceCapability::RayTracing);
    EXPECT_EQ(without.graphicsFamily, 0u);
    EXPECT_EQ(without.graphicsCount, 4u);
    EXPECT_EQ(without.videoFamily, kVkNoQueueFamily);
    EXPECT_EQ(without.videoCount, 0u);
    EXPECT_FALSE(without.videoTransfers);
    EXPECT_EQ(vk_shared_queue_families(without).count, 0u);
}

TEST(DeviceMemory, MemoryTypeSearchFallsBackToTheAllowedBits) {
    VkPhysicalDeviceMemoryProperties memory = {};
    memory.memoryTypeCount = 3;
    memory.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    memory.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    memory.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    test::CaptureLogger log;
    // Bits 0b111 allow every type, and type 1 is the first that is host-visible.
    EXPECT_EQ(vk_find_memory_type_in(memory, 0b111, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT), 1u);
    // Bits 0b101 exclude type 1, so type 2, device-local and host-visible, is picked.
    EXPECT_EQ(vk_find_memory_type_in(memory, 0b101, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT), 2u);
    // No type is lazily allocated, so the search falls back to the only allowed type, 2, without
    // an assertion.
    EXPECT_EQ(vk_find_memory_type_in(memory, 0b100, VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT), 2u);
    EXPECT_EQ(log.assertion_count(), 0u);
    // Bit 3 is past the three types, so nothing matches and a failure is logged.
    EXPECT_EQ(vk_find_memory_type_in(memory, 0b1000, 0), kVkNoMemoryType);
    EXPECT_EQ(log.count("Vulkan API: Failed to find suitable memory type."), 1u);
}

TEST_F(GpuTest, BestDeviceIsLavapipeWithItsCapabilities) {
    uint32_t length = 0;
    const char* name = get_device_name(mDevice, &length);
    // The reported length counts the terminating null byte.
    EXPECT_EQ(length, std::strlen(name) + 1);
    EXPECT_NE(std::strstr(name, "llvmpipe"), nullptr) << name;
    EXPECT_EQ(get_device_vendor(mDevice), EDeviceVendor::Other);
    // The native pointer is the VkDevice handle itself.
    EXPECT_EQ(get_device_native_pointer(mDevice), reinterpret_cast<void*>(mDevice->mDevice));

    EXPECT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::RayTracing));
    EXPECT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::ValidationLayer));
    EXPECT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::RayTracing | EDeviceCapability::ValidationLayer));
    EXPECT_FALSE(has_device_capabilities(mDevice, EDeviceCapability::ExternalMemory));
    EXPECT_FALSE(has_device_capabilities(mDevice, EDeviceCapability::VideoEncode));
    EXPECT_FALSE(has_device_capabilities(mDevice, EDeviceCapability::RayTracing | EDeviceCapability::VideoEncode));
    EXPECT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::None));
    EXPECT_EQ(mDevice->mTimestampPeriod, 1.0f);

    // Ray tracing is real here: the driver's own entry points and group sizes.
    EXPECT_NE(mDevice->mRayTracingProperties.handleSize, 0u);
    // The aligned handle size is a whole multiple of the handle alignment.
    EXPECT_EQ(mDevice->mRayTracingProperties.alignedHandleSize % mDevice->mRayTracingProperties.handleAlignment, 0u);
    EXPECT_NE(mDevice->mCmdSetPolygonMode, nullptr);
    EXPECT_NE(mDevice->mCmdSetRasterizationSamples, nullptr);
    EXPECT_NE(mDevice->mCmdSetPrimitiveTopology, nullptr);
    EXPECT_NE(mDevice->mDebugMessenger, VkDebugUtilsMessengerEXT(VK_NULL_HANDLE));
    // Without external memory the export function is the fallback, never null.
    ASSERT_NE(mDevice->mGetMemoryFd, nullptr);
    int fd = -1;
    // The fallback reports success and leaves the descriptor at the -1 it was given.
    EXPECT_EQ(mDevice->mGetMemoryFd(mDevice->mDevice, nullptr, &fd), VK_SUCCESS);
    EXPECT_EQ(fd, -1);
}

TEST_F(GpuTest, QueuesOfTheOneGraphicsFamily) {
    EXPECT_EQ(get_queue_count(mDevice, ECommandBufferType::Graphics), 1u);
    EXPECT_EQ(get_queue_count(mDevice, ECommandBufferType::VideoEncode), 0u);
    // A command buffer type outside the enum has no queues.
    EXPECT_EQ(get_queue_count(mDevice, ECommandBufferType(7)), 0u);
    EXPECT_EQ(mQueue, &mDevice->mGraphicsQueues[0]);
    EXPECT_EQ(mQueue->mDevice, mDevice);
    EXPECT_NE(mQueue->mQueue, VkQueue(VK_NULL_HANDLE));
    EXPECT_EQ(mQueue->mFrameIndex, 0u);
    // Each of the three image-available semaphores exists.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(mQueue->mImageAvailable[i], VkSemaphore(VK_NULL_HANDLE));
    // The fence starts unsignalled.
    EXPECT_EQ(vkGetFenceStatus(mDevice->mDevice, mQueue->mFence), VK_NOT_READY);
    // Index 1 is past the single graphics queue, so null is returned.
    EXPECT_EQ(get_queue(mDevice, ECommandBufferType::Graphics, 1), nullptr);
    EXPECT_EQ(get_queue(mDevice, ECommandBufferType::VideoEncode, 0), nullptr);
    EXPECT_EQ(get_queue(mDevice, ECommandBufferType(2), 0), nullptr);
}

TEST_F(GpuTest, SelectionByIndexAndVendorOnThisMachine) {
    // On this machine index 0 is the same device the fixture created.
    GraphicsDevice* byIndex = create_device(EDeviceSelection::ByIndex, 0);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_STREQ(byIndex->mName.c_str(), mDevice->mName.c_str());
    destroy_device(byIndex);

    uint64_t bytes = memory_globals::get_allocated_bytes();
    // Selections that find nothing on this machine: index 1 is past its single device, the
    // device's vendor id matches none of the vendor lookups, and mode 5 is unknown.
    const std::pair<EDeviceSelection, uint32_t> none[] = {
        {EDeviceSelection::ByIndex, 1},
        {EDeviceSelection::ByVendor, uint32_t(EDeviceVendor::Intel)},
        {EDeviceSelection::ByVendor, uint32_t(EDeviceVendor::AMD)},
        {EDeviceSelection::ByVendor, uint32_t(EDeviceVendor::NVIDIA)},
        {EDeviceSelection::ByVendor, uint32_t(EDeviceVendor::Other)},
        {EDeviceSelection(5), 0},
    };
    for (auto [mode, value] : none) {
        EXPECT_EQ(create_device(mode, value), nullptr) << uint32_t(mode) << " " << value;
        // Nothing of the abandoned creation stays behind.
        EXPECT_EQ(memory_globals::get_allocated_bytes(), bytes);
    }
}

TEST_F(GpuTest, FailedInstanceCreationReleasesEverything) {
    // With the validation layer switched off in the loader, the instance that
    // asks for it cannot be made.
    setenv("VK_LOADER_LAYERS_DISABLE", "VK_LAYER_KHRONOS_validation", 1);
    // Snapshot for the check that the failed creation freed everything it took.
    uint64_t bytes = memory_globals::get_allocated_bytes();
    GraphicsDevice* device = create_device(EDeviceSelection::BestDevice, 0);
    // The variable is unset right after creation, before any expectation runs.
    unsetenv("VK_LOADER_LAYERS_DISABLE");
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create instance."), 1u);
    EXPECT_EQ(memory_globals::get_allocated_bytes(), bytes);
    // The device is destroyed only if it was created against expectation.
    if (device != nullptr) destroy_device(device);
}

// Passes the first requests on and refuses every one after them.
class RefusingAllocator final : public Allocator {
public:
    // allowed is the number of allocate and reallocate calls passed on before every later one
    // returns null.
    RefusingAllocator(Allocator* inner, uint32_t allowed) : mInner(inner), mAllowed(allowed) {}
    void* allocate(uint64_t size, uint32_t alignment) override {
        if (mAllowed == 0) return nullptr;
        --mAllowed;
        return mInner->allocate(size, alignment);
    }
    void* reallocate(void* block, uint64_t size, uint32_t alignment) override {
        if (mAllowed == 0) return nullptr;
        --mAllowed;
        return mInner->reallocate(block, size, alignment);
    }
    // Deallocation and size queries always go through and never count against the allowance.
    void deallocate(void* block) override { mInner->deallocate(block); }
    uint64_t get_allocation_size(void* block) override { return mInner->get_allocation_size(block); }

private:
    Allocator* mInner;
    uint32_t mAllowed;
};

TEST_F(GpuTest, DeviceCreationTheDriverRefusesReleasesEverything) {
    uint64_t bytes = memory_globals::get_allocated_bytes();
    // The real allocator is saved so it can be put back.
    Allocator* persistent = detail::gGraphicsAPI.mPersistentAllocator;
    // The device record and its name get memory; the driver's own requests
    // during vkCreateDevice do not.
    RefusingAllocator refusing(persistent, 2);
    // Two requests succeed, then the next one fails.
    detail::gGraphicsAPI.mPersistentAllocator = &refusing;
    GraphicsDevice* device = create_device(EDeviceSelection::BestDevice, 0);
    // The real allocator is put back before any check runs.
    detail::gGraphicsAPI.mPersistentAllocator = persistent;
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create the device."), 1u) << mLog->dump();
    EXPECT_EQ(memory_globals::get_allocated_bytes(), bytes);
    // The loader reports the refused allocation itself; that report is this test's doing.
    std::erase_if(mLog->lines, [](const test::LogLine& line) { return line.message.find("Failed to alloc") != std::string::npos; });

    // Without memory for the record itself there is no device either.
    RefusingAllocator none(persistent, 0);
    // With an allowance of 0, the very first request is refused.
    detail::gGraphicsAPI.mPersistentAllocator = &none;
    device = create_device(EDeviceSelection::BestDevice, 0);
    detail::gGraphicsAPI.mPersistentAllocator = persistent;
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to allocate the device record."), 1u);
}

TEST_F(GpuTest, LiveResourceCountersAndTheLeakReport) {
    // A fresh device has no live resources and no memory counted.
    EXPECT_FALSE(vk_device_has_live_resources(mDevice));
    EXPECT_EQ(get_buffer_memory_usage(mDevice), 0u);
    EXPECT_EQ(get_texture_memory_usage(mDevice), 0u);

    // One sampler left alive when the device goes.
    mDevice->mLiveSamplers.fetch_add(1);
    // Marks the leak report as expected for this test, since the test produces one on purpose.
    mExpectLeakReport = true;
    // The raised sampler counter makes teardown report one live sampler.
    destroy_device(mDevice);
    // The device is gone, so the pointer is cleared.
    mDevice = nullptr;
    EXPECT_EQ(mLog->count(test::kLeakReport), 1u);
    EXPECT_EQ(mLog->count_containing("1 samplers"), 1u);
}

TEST_F(GpuTest, DeviceMemoryUsageCountsDeviceLocalHeaps) {
    // 4 << 20 is 4194304 bytes, 4 MiB, in a device-local buffer.
    GraphicsBuffer* buffer = create_buffer(mDevice, 4 << 20, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "big");
    ASSERT_NE(buffer, nullptr);
    // The heap budget of a CPU driver is the machine's memory, which other
    // processes move at will: only its presence can be checked.
    EXPECT_GT(get_device_memory_usage(mDevice), 0u);
    // Buffer usage counts exactly the bytes of the one buffer, 4194304.
    EXPECT_EQ(get_buffer_memory_usage(mDevice), uint64_t(4 << 20));
    destroy_buffer(buffer);
    // Destroying the buffer brings the count back to 0.
    EXPECT_EQ(get_buffer_memory_usage(mDevice), 0u);
}

}  // namespace
}  // namespace vorn
