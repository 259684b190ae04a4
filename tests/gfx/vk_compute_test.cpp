#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory_globals.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_constant_buffer.h"
#include "gfx/vulkan/vk_memory.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "tests/gfx/pipeline_test.h"

namespace vorn {
namespace {

using test::PipelineTest;

constexpr uint32_t kCount = 200;

class ComputeTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        if (HasFatalFailure()) return;
        mFill = create_compute_shader(mDevice, shader(test::kTestShaderFillBuffer));
        ASSERT_NE(mFill, nullptr);
        mParams = create_constant_buffer(mDevice, sizeof(gpu::FillParams), EConstantBufferType::HostVisible);
        ASSERT_NE(mParams, nullptr);
        mOutput = make_storage_buffer(kCount * 4);
    }
    void TearDown() override {
        if (mFill != nullptr) destroy_compute_shader(mFill);
        if (mParams != nullptr) destroy_constant_buffer(mParams);
        PipelineTest::TearDown();
    }

    void set_params(uint32_t count, uint32_t base, uint32_t stride) {
        gpu::FillParams params = {count, base, stride, 0};
        set_constant_buffer_data(mParams, &params, sizeof(params));
    }

    void expect_filled(uint32_t count, uint32_t base, uint32_t stride, uint32_t untouched = 0) {
        std::vector<uint32_t> values = read_back_as<uint32_t>(mOutput, kCount);
        for (uint32_t i = 0; i < kCount; ++i)
            ASSERT_EQ(values[i], i < count ? base + i * stride : untouched) << i;
    }

    ComputeShader* mFill = nullptr;
    ConstantBuffer* mParams = nullptr;
    GraphicsBuffer* mOutput = nullptr;
};

TEST_F(ComputeTest, DispatchWritesTheBufferItIsBoundTo) {
    set_params(kCount, 7, 3);
    begin();
    cmdb_set_compute_shader_cbuffer(mCommands, mFill, "_FillCB", mParams);
    cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", mOutput);
    cmdb_dispatch(mCommands, mFill, (kCount + 63) / 64, 1, 1, true);
    cmdb_buffer_barrier(mCommands, mOutput);
    finish();
    expect_filled(kCount, 7, 3);
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
}

// Written by a shader, copied out by the next command of the same recording:
// the buffer barrier must make the shader's writes visible to the copy.
TEST_F(ComputeTest, CopyAfterTheBufferBarrierSeesTheShadersWrites) {
    set_params(kCount, 11, 2);
    GraphicsBuffer* readback = create_buffer(mDevice, kCount * 4, 4, EBufferUsage::Readback, EBufferFlags::None, "readback");
    ASSERT_NE(readback, nullptr);
    begin();
    cmdb_set_compute_shader_cbuffer(mCommands, mFill, "_FillCB", mParams);
    cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", mOutput);
    cmdb_dispatch(mCommands, mFill, (kCount + 63) / 64, 1, 1, true);
    cmdb_buffer_barrier(mCommands, mOutput);
    cmdb_copy_buffer(mCommands, mOutput, 0, readback, 0, kCount * 4);
    finish();
    std::vector<uint8_t> bytes = read_buffer(readback, kCount * 4);
    ASSERT_EQ(bytes.size(), size_t(kCount) * 4);
    for (uint32_t i = 0; i < kCount; ++i) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + i * 4, 4);
        ASSERT_EQ(value, 11 + 2 * i) << i;
    }
    destroy_buffer(readback);
}

// A buffer larger than one storage-buffer descriptor may cover (splats,
// meshes and light fields grow that large) is bound up to the device's limit,
// and that is reported once.
TEST_F(ComputeTest, StorageBuffersLargerThanADescriptorAreBoundUpToTheLimit) {
    GraphicsBuffer* large = make_storage_buffer(uint64_t(mDevice->mMaxStorageBufferRange) + 64);
    ASSERT_NE(large, nullptr);
    set_params(kCount, 3, 2);
    begin();
    for (uint32_t i = 0; i < 2; ++i) {
        cmdb_set_compute_shader_cbuffer(mCommands, mFill, "_FillCB", mParams);
        cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", large);
        cmdb_dispatch(mCommands, mFill, (kCount + 63) / 64, 1, 1, true);
        cmdb_buffer_barrier(mCommands, large);
    }
    finish();
    EXPECT_EQ(mLog->count_containing("more than a storage buffer may cover on this device"), 1u);
    std::vector<uint32_t> values = read_back_as<uint32_t>(large, kCount);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(values[i], 3 + 2 * i) << i;
}

TEST_F(ComputeTest, IndirectDispatchTakesItsGroupCountFromTheBuffer) {
    // Only the first two groups run: 128 of the 200 elements.
    set_params(kCount, 1, 1);
    const uint32_t groups[3] = {2, 1, 1};
    GraphicsBuffer* upload = make_upload_buffer(groups, sizeof(groups));
    GraphicsBuffer* arguments = make_storage_buffer(sizeof(groups), EBufferFlags::IndirectArguments);
    begin();
    cmdb_copy_buffer(mCommands, upload, 0, arguments, 0, sizeof(groups));
    cmdb_set_compute_shader_cbuffer(mCommands, mFill, "_FillCB", mParams);
    cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", mOutput);
    cmdb_dispatch_indirect(mCommands, mFill, arguments, 0, true);
    finish();
    destroy_buffer(upload);
    expect_filled(128, 1, 1);
}

TEST_F(ComputeTest, ZeroGroupsRecordNothingAndKeepTheRing) {
    set_params(kCount, 5, 5);
    begin();
    cmdb_set_compute_shader_cbuffer(mCommands, mFill, "_FillCB", mParams);
    cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", mOutput);
    cmdb_dispatch(mCommands, mFill, 0, 1, 1, true);
    cmdb_dispatch(mCommands, mFill, 4, 1, 0, true);
    EXPECT_EQ(mFill->mRing.mIndex, 0u);
    finish();
    expect_filled(0, 0, 0);
}

TEST_F(ComputeTest, AdvancingDispatchesGrowTheRingOnceAndLaterRecordingsReuseIt) {
    // Three dispatches, each with its own bindings: three groups.
    GraphicsBuffer* outputs[3] = {mOutput, make_storage_buffer(kCount * 4), make_storage_buffer(kCount * 4)};
    ConstantBuffer* params[3] = {};
    for (uint32_t pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < 3; ++i) {
            if (params[i] == nullptr) params[i] = create_constant_buffer(mDevice, sizeof(gpu::FillParams), EConstantBufferType::HostVisible);
            gpu::FillParams p = {kCount, 100 * (i + 1) + pass, 1, 0};
            set_constant_buffer_data(params[i], &p, sizeof(p));
        }
        begin();
        for (uint32_t i = 0; i < 3; ++i) {
            cmdb_set_compute_shader_cbuffer(mCommands, mFill, "_FillCB", params[i]);
            cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", outputs[i]);
            cmdb_dispatch(mCommands, mFill, (kCount + 63) / 64, 1, 1, true);
        }
        EXPECT_EQ(mFill->mRing.mIndex, 3u);
        EXPECT_EQ(mFill->mRing.mEpoch, mCommands->mEpoch);
        finish();
        ASSERT_EQ(mFill->mRing.mGroups.size(), 3u);
        DescriptorSetGroup* first = mFill->mRing.mGroups[0];
        for (uint32_t i = 0; i < 3; ++i) {
            std::vector<uint32_t> values = read_back_as<uint32_t>(outputs[i], kCount);
            EXPECT_EQ(values[0], 100 * (i + 1) + pass);
            EXPECT_EQ(values[kCount - 1], 100 * (i + 1) + pass + kCount - 1);
        }
        EXPECT_EQ(mFill->mRing.mGroups[0], first);
    }
    for (ConstantBuffer* p : params) destroy_constant_buffer(p);
}

TEST_F(ComputeTest, AShaderWithoutNamedBindingsDispatchesAnyNumberOfTimes) {
    // The output is reached by its device address: no set, no ring.
    ComputeShader* fill = create_compute_shader(mDevice, shader_file("fill_address.comp"));
    ASSERT_NE(fill, nullptr);
    EXPECT_TRUE(fill->mBindings.empty());
    EXPECT_TRUE(fill->mLayout->mSetLayouts.empty());
    EXPECT_TRUE(fill->mRing.mGroups.empty());
    GraphicsBuffer* output = make_storage_buffer(kCount * 4, EBufferFlags::AccelerationStructureInput);
    uint64_t address = vk_get_buffer_device_address(output);

    for (uint32_t recording = 0; recording < 2; ++recording) {
        begin();
        for (uint32_t i = 0; i < 5; ++i) {
            struct {
                uint64_t address;
                uint32_t count, base, stride;
                uint32_t padding[11];
            } push = {address, kCount, 1000 * recording + i, 2, {}};
            static_assert(sizeof(push) == 64);
            cmdb_set_compute_shader_push_constants(mCommands, fill, &push);
            cmdb_dispatch(mCommands, fill, (kCount + 63) / 64, 1, 1, true);
            cmdb_buffer_barrier(mCommands, output);
        }
        finish();
        std::vector<uint32_t> values = read_back_as<uint32_t>(output, kCount);
        EXPECT_EQ(values[0], 1000 * recording + 4);
        EXPECT_EQ(values[kCount - 1], 1000 * recording + 4 + 2 * (kCount - 1));
    }
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
    destroy_compute_shader(fill);
}

TEST_F(ComputeTest, CreationCountsTheShaderAndAFailedModuleIsReported) {
    EXPECT_EQ(mDevice->mLiveComputeShaders.load(), 1u);
    EXPECT_NE(mFill->mPipeline, VkPipeline(VK_NULL_HANDLE));
    ASSERT_EQ(mFill->mRing.mGroups.size(), 1u);
    EXPECT_EQ(mFill->mRing.mGroups[0]->mSets.size(), 1u);

    // No code: logged, the object comes back without a pipeline, and a
    // dispatch of it is refused rather than recorded.
    Allocator* allocator = memory_globals::get_system_allocator();
    ShaderSource empty(allocator);
    ComputeShader* broken = create_compute_shader(mDevice, &empty);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->mPipeline, VkPipeline(VK_NULL_HANDLE));
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create shader module."), 1u);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to create the compute pipeline."), 1u);
    begin();
    cmdb_dispatch(mCommands, broken, 1, 1, 1, true);
    finish();
    EXPECT_EQ(mLog->count_containing("was not created; the command is skipped."), 1u);
    destroy_compute_shader(broken);
    EXPECT_EQ(mDevice->mLiveComputeShaders.load(), 1u);
}

}  // namespace
}  // namespace vorn
