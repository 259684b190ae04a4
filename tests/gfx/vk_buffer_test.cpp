/*
 * Tests the Vulkan backend's buffers, constant buffers and samplers. The first test maps buffer
 * kinds and flags to usage bits and memory properties without a device, against fixed expected
 * values. The GpuTest cases create real objects and check that the device's live counters and
 * buffer memory usage rise while the objects live and return to zero once they are destroyed. They
 * also check that impossible requests are refused with exact log messages and leave no host bytes
 * behind, that host-visible data goes through maps, that constant buffers round their storage up
 * to 16 bytes within the uniform range, and that sampler descriptions become create infos with
 * their values clamped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/memory_globals.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_constant_buffer.h"
#include "gfx/vulkan/vk_memory.h"
#include "gfx/vulkan/vk_sampler.h"
#include "tests/gfx/gpu_test.h"

namespace vorn {
namespace {

using test::GpuTest;

TEST(BufferUsage, KindsAndFlagsGiveTheirUsageBits) {
    struct Case {
        EBufferUsage usage;
        EBufferFlags flags;
        VkBufferUsageFlags expected;
    };
    // Expected values are whole masks compared as given; Exportable is expected to add nothing to
    // DeviceLocal's bits, and the out-of-range kind EBufferUsage(9) is expected to give the same
    // bits as DeviceLocal.
    const Case cases[] = {
        {EBufferUsage::DeviceLocal, EBufferFlags::None, 0x23},
        {EBufferUsage::Upload, EBufferFlags::None, 0x21},
        {EBufferUsage::Readback, EBufferFlags::None, 0x22},
        {EBufferUsage::AccelerationStructure, EBufferFlags::None, 0x100023},
        {EBufferUsage::Upload, EBufferFlags::VertexBuffer | EBufferFlags::IndirectArguments, 0x1A1},
        {EBufferUsage::AccelerationStructure, EBufferFlags::AccelerationStructureInput, 0x1A0023},
        {EBufferUsage::DeviceLocal, EBufferFlags::IndexBuffer, 0x63},
        {EBufferUsage::Upload, EBufferFlags::ShaderBindingTable, 0x20421},
        {EBufferUsage::DeviceLocal, EBufferFlags::Exportable, 0x23},
        {EBufferUsage::Readback, EBufferFlags::VideoBitstream, 0x8022},
        {EBufferUsage(9), EBufferFlags::None, 0x23},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vk_buffer_usage_flags(c.usage, c.flags), c.expected) << uint32_t(c.usage) << " " << uint32_t(c.flags);
    EXPECT_EQ(vk_buffer_memory_properties(EBufferUsage::DeviceLocal), VkMemoryPropertyFlags(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    EXPECT_EQ(vk_buffer_memory_properties(EBufferUsage::Readback), VkMemoryPropertyFlags(0x6));
    EXPECT_EQ(vk_buffer_memory_properties(EBufferUsage::AccelerationStructure), VkMemoryPropertyFlags(0x1));
    // An unknown kind requests no memory property at all.
    EXPECT_EQ(vk_buffer_memory_properties(EBufferUsage(9)), 0u);
}

TEST_F(GpuTest, BuffersOfEveryKindCountWhileAlive) {
    struct Case {
        EBufferUsage usage;
        EBufferFlags flags;
        uint64_t size;
    };
    const Case cases[] = {
        {EBufferUsage::DeviceLocal, EBufferFlags::None, 1000},
        {EBufferUsage::Upload, EBufferFlags::VertexBuffer | EBufferFlags::IndexBuffer, 64},
        {EBufferUsage::Readback, EBufferFlags::IndirectArguments, 20},
        {EBufferUsage::AccelerationStructure, EBufferFlags::AccelerationStructureInput, 4096},
        {EBufferUsage::DeviceLocal, EBufferFlags::Exportable, 256},
    };
    std::vector<GraphicsBuffer*> buffers;
    uint64_t bytes = 0;
    for (const Case& c : cases) {
        GraphicsBuffer* buffer = create_buffer(mDevice, c.size, 4, c.usage, c.flags, "kind");
        ASSERT_NE(buffer, nullptr) << mLog->dump();
        EXPECT_EQ(buffer->mSize, c.size);
        EXPECT_EQ(buffer->mStride, 4u);
        EXPECT_EQ(buffer->mUsage, c.usage);
        EXPECT_EQ(buffer->mFlags, c.flags);
        // The allocation may be rounded up by the driver, so only a lower bound is checked.
        EXPECT_GE(get_buffer_allocation_size(buffer), c.size);
        buffers.push_back(buffer);
        bytes += c.size;
    }
    EXPECT_EQ(mDevice->mLiveBuffers.load(), buffers.size());
    // Usage sums the requested sizes, not the allocation sizes: 1000 + 64 + 20 + 4096 + 256 = 5436
    // bytes.
    EXPECT_EQ(get_buffer_memory_usage(mDevice), bytes);
    for (GraphicsBuffer* buffer : buffers) destroy_buffer(buffer);
    EXPECT_EQ(mDevice->mLiveBuffers.load(), 0u);
    EXPECT_EQ(get_buffer_memory_usage(mDevice), 0u);
}

TEST_F(GpuTest, ShaderBindingTableBuffersGrowByTheBaseAlignment) {
    uint32_t alignment = mDevice->mRayTracingProperties.baseAlignment;
    ASSERT_NE(alignment, 0u);
    GraphicsBuffer* buffer = create_buffer(mDevice, 256, 32, EBufferUsage::Upload, EBufferFlags::ShaderBindingTable, "SBT");
    ASSERT_NE(buffer, nullptr);
    // A shader-binding-table buffer is made larger by one base alignment; with an alignment of 64
    // the 256 bytes become 320, and the memory usage counts the enlarged size.
    EXPECT_EQ(buffer->mSize, 256u + alignment);
    EXPECT_EQ(get_buffer_memory_usage(mDevice), 256u + alignment);
    destroy_buffer(buffer);
}

TEST_F(GpuTest, DeviceAddressBuffersHaveAnAddress) {
    GraphicsBuffer* buffer = vk_create_device_address_buffer(mDevice, 512, 4, EBufferUsage::AccelerationStructure, "scratch");
    ASSERT_NE(buffer, nullptr);
    // The device-address buffer takes its flags from the kind passed, here the
    // acceleration-structure input flag.
    EXPECT_EQ(buffer->mFlags, EBufferFlags::AccelerationStructureInput);
    EXPECT_NE(vk_get_buffer_device_address(buffer), 0u);
    destroy_buffer(buffer);
}

TEST_F(GpuTest, BuffersThatCannotExistAreRefusedCleanly) {
    uint64_t bytes = memory_globals::get_allocated_bytes();
    EXPECT_EQ(create_buffer(mDevice, 0, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "empty"), nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create a buffer of size 0 (empty)."), 1u);

    // Bitstream buffers need the video profile of a device with video encode.
    EXPECT_EQ(create_buffer(mDevice, 64, 1, EBufferUsage::DeviceLocal, EBufferFlags::Exportable | EBufferFlags::VideoBitstream,
                            "bits"),
              nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: Exclusive graphics buffer flags specified."), 1u);
    EXPECT_EQ(mLog->count("Vulkan API: Video bitstream buffers need a device with video encode."), 1u);

    // Past the device's maxBufferSize a buffer is invalid to ask for: it is
    // refused before the driver sees it (the validation layer would object).
    const uint64_t most = get_device_limits(mDevice).maxBufferSize;
    EXPECT_EQ(create_buffer(mDevice, most + 1, 4, EBufferUsage::Readback, EBufferFlags::None, "huge"), nullptr);
    EXPECT_EQ(mLog->count_containing("Cannot create buffer huge: " + std::to_string(most + 1) +
                                     " bytes is more than the device's maxBufferSize of " + std::to_string(most)),
              1u)
        << mLog->dump();

    EXPECT_EQ(mDevice->mLiveBuffers.load(), 0u);
    // The refusals leave no host memory allocated.
    EXPECT_EQ(memory_globals::get_allocated_bytes(), bytes);
}

TEST_F(GpuTest, HostVisibleBuffersAreWrittenAndReadThroughMaps) {
    std::vector<uint8_t> data(256);
    std::iota(data.begin(), data.end(), uint8_t(0));
    GraphicsBuffer* buffer = create_buffer(mDevice, 256, 1, EBufferUsage::Upload, EBufferFlags::None, nullptr);
    ASSERT_NE(buffer, nullptr);
    set_buffer_data(buffer, data.data(), 256, 0);
    const uint8_t patch[4] = {0xFA, 0xFB, 0xFC, 0xFD};
    // Offset 252 plus 4 bytes ends exactly at 256, the buffer's end, so this write is accepted.
    set_buffer_data(buffer, patch, 4, 252);
    std::copy(patch, patch + 4, data.begin() + 252);
    EXPECT_EQ(read_buffer(buffer, 256), data);

    // A write past the end is refused and changes nothing.
    set_buffer_data(buffer, patch, 4, 254);
    EXPECT_EQ(mLog->count_containing("outside the buffer"), 1u);
    EXPECT_EQ(read_buffer(buffer, 256), data);
    // A zero-byte write leaves the contents as they were.
    set_buffer_data(buffer, patch, 0, 0);
    EXPECT_EQ(read_buffer(buffer, 256), data);
    destroy_buffer(buffer);
}

TEST_F(GpuTest, NativePointerIsMinusOneWithoutADescriptor) {
    // No external memory on this device: the fallback writes no descriptor.
    GraphicsBuffer* exportable = create_buffer(mDevice, 128, 4, EBufferUsage::DeviceLocal, EBufferFlags::Exportable, "shared");
    ASSERT_NE(exportable, nullptr);
    EXPECT_EQ(get_buffer_native_pointer(exportable), -1);
    destroy_buffer(exportable);

    GraphicsBuffer* plain = create_buffer(mDevice, 128, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(get_buffer_native_pointer(plain), -1);
    // Only the plain buffer logs the reason; the exportable one returns -1 without a message.
    EXPECT_EQ(mLog->count("Vulkan API: The buffer's memory was not created exportable."), 1u);
    destroy_buffer(plain);
}

TEST_F(GpuTest, ConstantBuffersRoundTheirStorageUpTo16) {
    // 100 bytes rounds up to 112, the next multiple of 16 (7 × 16), for the device copy and for
    // each staging copy.
    ConstantBuffer* staged = create_constant_buffer(mDevice, 100, EConstantBufferType::Staged);
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(staged->mSize, 100u);
    EXPECT_EQ(staged->mStagingIndex, 0u);
    EXPECT_EQ(staged->mBuffer->mSize, 112u);
    EXPECT_EQ(staged->mBuffer->mStride, 112u);
    EXPECT_EQ(staged->mBuffer->mAllocationSize, 0u);
    for (GraphicsBuffer* staging : staged->mStaging) {
        ASSERT_NE(staging, nullptr);
        EXPECT_EQ(staging->mSize, 112u);
    }
    // Four live buffers of 112 bytes: the device copy and three staging copies.
    EXPECT_EQ(mDevice->mLiveBuffers.load(), 4u);
    EXPECT_EQ(get_buffer_memory_usage(mDevice), 4u * 112u);

    // A host-visible constant buffer has no staging copy and adds only its own buffer, five live
    // buffers in all.
    ConstantBuffer* hostVisible = create_constant_buffer(mDevice, 64, EConstantBufferType::HostVisible);
    ASSERT_NE(hostVisible, nullptr);
    EXPECT_EQ(hostVisible->mStaging[0], nullptr);
    const float values[16] = {1, 2, 3, 4};
    set_constant_buffer_data(hostVisible, values, sizeof(values));
    std::vector<uint8_t> written = read_buffer(hostVisible->mBuffer, sizeof(values));
    EXPECT_EQ(std::memcmp(written.data(), values, sizeof(values)), 0);
    EXPECT_EQ(mDevice->mLiveBuffers.load(), 5u);

    destroy_constant_buffer(staged);
    destroy_constant_buffer(hostVisible);
    EXPECT_EQ(mDevice->mLiveBuffers.load(), 0u);
    EXPECT_EQ(get_buffer_memory_usage(mDevice), 0u);
}

// A constant buffer is bound whole, as one uniform-buffer descriptor: one
// larger than a descriptor may cover on the device could never be bound.
TEST_F(GpuTest, ConstantBuffersNoDescriptorCouldCoverAreRefused) {
    const uint32_t limit = mDevice->mMaxUniformBufferRange;
    EXPECT_GE(limit, 16384u);
    // Each size is past the device's uniform-buffer range, from just past it to the largest 32-bit
    // size; each one is refused with one message, which the log clear resets for the next size.
    for (uint32_t size : {limit + 16, limit + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(create_constant_buffer(mDevice, size, EConstantBufferType::Staged), nullptr) << size;
        EXPECT_EQ(mLog->count_containing("bytes a constant buffer may have on this device"), 1u) << size;
        mLog->clear();
    }
    EXPECT_EQ(mDevice->mLiveBuffers.load(), 0u);
    // Up to the limit, rounding included, is a constant buffer like any other.
    ConstantBuffer* largest = create_constant_buffer(mDevice, limit - 8, EConstantBufferType::Staged);
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->mBuffer->mSize, uint64_t(limit));
    destroy_constant_buffer(largest);
}

TEST_F(GpuTest, ConstantBuffersTheCpuCannotWriteRefuseData) {
    // The type cast from 2 has no staging copy, and its data cannot be set from the CPU.
    ConstantBuffer* deviceOnly = create_constant_buffer(mDevice, 32, EConstantBufferType(2));
    ASSERT_NE(deviceOnly, nullptr);
    EXPECT_EQ(deviceOnly->mStaging[0], nullptr);
    const uint8_t data[32] = {1};
    set_constant_buffer_data(deviceOnly, data, sizeof(data));
    EXPECT_EQ(mLog->count("Vulkan API: Cannot not set from CPU on this type of constant buffer."), 1u);
    destroy_constant_buffer(deviceOnly);
    // A zero-byte constant buffer is refused.
    EXPECT_EQ(create_constant_buffer(mDevice, 0, EConstantBufferType::Staged), nullptr);
}

TEST_F(GpuTest, StagedConstantBufferUploadDeliversTheWrittenBytes) {
    ConstantBuffer* constants = create_constant_buffer(mDevice, 48, EConstantBufferType::Staged);
    ASSERT_NE(constants, nullptr);
    std::vector<uint8_t> bytes(48);
    std::iota(bytes.begin(), bytes.end(), uint8_t(100));
    set_constant_buffer_data(constants, bytes.data(), 48);

    CommandBuffer* commands = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    // The command buffer is reset before recording; the upload copies the staged bytes into the
    // device copy when submitted.
    cmdb_reset(commands);
    cmdb_upload_constant_buffer(commands, constants);
    cmdb_close(commands);
    submit_and_wait(commands);

    // The device copy is a uniform buffer shaders read; on this driver its
    // memory can be mapped, which lets the test look at it directly.
    if (constants->mBuffer->mHostVisible) {
        EXPECT_EQ(read_buffer(constants->mBuffer, 48), bytes);
    }
    destroy_command_buffer(commands);
    destroy_constant_buffer(constants);
}

TEST_F(GpuTest, SamplerDescriptionsBecomeCreateInfos) {
    VkSamplerCreateInfo info;
    VkSamplerCustomBorderColorCreateInfoEXT border;
    SamplerDesc desc;
    // A default description gives linear filtering, repeat addressing, no anisotropy, a level
    // range of 0 to 15 and no chained structure.
    ASSERT_TRUE(vk_fill_sampler_create_info(mDevice, desc, info, border));
    EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
    EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    EXPECT_FALSE(info.anisotropyEnable);
    EXPECT_EQ(info.maxAnisotropy, 1.0f);
    EXPECT_EQ(info.minLod, 0.0f);
    EXPECT_EQ(info.maxLod, 15.0f);
    EXPECT_EQ(info.compareOp, VK_COMPARE_OP_ALWAYS);
    EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_INT_OPAQUE_BLACK);
    EXPECT_EQ(info.pNext, nullptr);

    desc.filter = ESamplerFilter::Point;
    desc.addressU = ESamplerAddressMode::Repeat;
    desc.addressV = ESamplerAddressMode::ClampToBorder;
    desc.addressW = ESamplerAddressMode::Repeat;
    desc.borderColor = {0.25f, 0.5f, 0.75f, 1.0f};
    // Only V clamps to the border, and that alone is enough to bring the custom border colour into
    // play.
    ASSERT_TRUE(vk_fill_sampler_create_info(mDevice, desc, info, border));
    EXPECT_EQ(info.magFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    if (mDevice->mCustomBorderColors) {
        EXPECT_EQ(info.pNext, &border);
        EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_CUSTOM_EXT);
        EXPECT_EQ(border.customBorderColor.float32[1], 0.5f);
        EXPECT_EQ(border.format, VK_FORMAT_UNDEFINED);
    } else {
        // A device without custom border colours clamps to its fixed black.
        EXPECT_EQ(info.pNext, nullptr);
        EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_INT_OPAQUE_BLACK);
    }

    desc.addressU = ESamplerAddressMode::Repeat;
    desc.addressV = ESamplerAddressMode::MirroredRepeat;
    desc.addressW = ESamplerAddressMode::ClampToEdge;
    ASSERT_TRUE(vk_fill_sampler_create_info(mDevice, desc, info, border));
    // No address mode clamps to the border here, so the border structure is not chained even
    // though the description still carries a colour.
    EXPECT_EQ(info.pNext, nullptr);
    EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
    EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);

    desc.filter = ESamplerFilter::Anisotropic;
    desc.maxAnisotropy = 200;
    desc.minLod = 4;
    desc.maxLod = 2;
    // An anisotropy of 200 is clamped to the device's largest, and a maximum level below the
    // minimum is raised to the minimum, here 2 to 4.
    ASSERT_TRUE(vk_fill_sampler_create_info(mDevice, desc, info, border));
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(mDevice->mPhysicalDevice, &properties);
    EXPECT_TRUE(info.anisotropyEnable);
    EXPECT_EQ(info.maxAnisotropy, properties.limits.maxSamplerAnisotropy);
    EXPECT_EQ(info.minLod, 4.0f);
    EXPECT_EQ(info.maxLod, 4.0f);
}

TEST_F(GpuTest, SamplersAreCreatedCountedAndRefusedForUnknownModes) {
    std::vector<Sampler*> samplers;
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        SamplerDesc desc;
        // mode % 3 cycles the filter through its three values while the address mode takes each of
        // 0 to 4.
        desc.filter = ESamplerFilter(mode % 3);
        desc.addressU = desc.addressV = desc.addressW = ESamplerAddressMode(mode);
        desc.maxAnisotropy = 8;
        Sampler* sampler = create_sampler(mDevice, &desc);
        ASSERT_NE(sampler, nullptr) << mode;
        EXPECT_NE(sampler->mSampler, VkSampler(VK_NULL_HANDLE));
        samplers.push_back(sampler);
    }
    EXPECT_EQ(mDevice->mLiveSamplers.load(), 5u);

    SamplerDesc badAddress;
    // Address mode 5 is past the last mode the loop above accepts.
    badAddress.addressW = ESamplerAddressMode(5);
    EXPECT_EQ(create_sampler(mDevice, &badAddress), nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: Unknown Sampler address mode."), 1u);
    SamplerDesc badFilter;
    badFilter.filter = ESamplerFilter(3);
    EXPECT_EQ(create_sampler(mDevice, &badFilter), nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: Unknown Sampler filter."), 1u);
    // Each refusal also logs the general failure, one for the address mode and one for the filter.
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create a sampler."), 2u);

    for (Sampler* sampler : samplers) destroy_sampler(sampler);
    EXPECT_EQ(mDevice->mLiveSamplers.load(), 0u);
}

}  // namespace
}  // namespace vorn
