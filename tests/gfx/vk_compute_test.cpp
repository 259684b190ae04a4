#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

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

// A staged constant buffer uploaded twice in one recording, each upload read
// by the dispatch after it: the second copy overwrites the buffer the first
// dispatch may still be reading.
TEST_F(ComputeTest, AConstantBufferUploadWaitsForTheReadsBeforeIt) {
    ConstantBuffer* staged = create_constant_buffer(mDevice, sizeof(gpu::FillParams), EConstantBufferType::Staged);
    ASSERT_NE(staged, nullptr);
    const gpu::FillParams params = {kCount, 5, 9, 0};
    set_constant_buffer_data(staged, &params, sizeof(params));
    GraphicsBuffer* second = make_storage_buffer(kCount * 4);
    begin();
    for (GraphicsBuffer* output : {mOutput, second}) {
        cmdb_upload_constant_buffer(mCommands, staged);
        cmdb_set_compute_shader_cbuffer(mCommands, mFill, "_FillCB", staged);
        cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", output);
        cmdb_dispatch(mCommands, mFill, (kCount + 63) / 64, 1, 1, true);
        cmdb_buffer_barrier(mCommands, output);
    }
    finish();
    expect_filled(kCount, 5, 9);
    EXPECT_EQ(read_back_as<uint32_t>(second, kCount), read_back_as<uint32_t>(mOutput, kCount));
    destroy_constant_buffer(staged);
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
    GraphicsBuffer* large = make_storage_buffer(uint64_t(mDevice->mLimits.maxStorageBufferRange) + 64);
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
    EXPECT_EQ(ring_index(mFill->mRing), 0u);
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
        EXPECT_EQ(ring_index(mFill->mRing), 3u);
        EXPECT_NE(vk_ring_cursor(mFill->mRing, mCommands), nullptr);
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

// One compute shader recorded into two command buffers at the same time (as
// a renderer's threads would; interleaved on one thread here): neither
// recording's bindings reach the other's dispatches. Groups go back to the
// ring when their recording is over: at the next reset, or when a command
// buffer made for one recording is destroyed.
TEST_F(ComputeTest, RecordingsInProgressAtOnceKeepTheirOwnBindings) {
    CommandBuffer* other = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    ASSERT_NE(other, nullptr);
    CommandBuffer* recordings[2] = {mCommands, other};
    GraphicsBuffer* outputs[2][2] = {};
    ConstantBuffer* params[2][2] = {};
    for (uint32_t r = 0; r < 2; ++r) {
        for (uint32_t d = 0; d < 2; ++d) {
            outputs[r][d] = make_storage_buffer(kCount * 4);
            params[r][d] = create_constant_buffer(mDevice, sizeof(gpu::FillParams), EConstantBufferType::HostVisible);
            ASSERT_NE(params[r][d], nullptr);
        }
    }
    auto bind = [&](uint32_t r, uint32_t d) {
        cmdb_set_compute_shader_cbuffer(recordings[r], mFill, "_FillCB", params[r][d]);
        cmdb_set_compute_shader_buffer(recordings[r], mFill, "_OutputBuffer", outputs[r][d]);
    };
    auto dispatch = [&](uint32_t r, uint32_t d) {
        cmdb_dispatch(recordings[r], mFill, (kCount + 63) / 64, 1, 1, true);
        cmdb_buffer_barrier(recordings[r], outputs[r][d]);
    };

    for (uint32_t frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        for (uint32_t r = 0; r < 2; ++r) {
            for (uint32_t d = 0; d < 2; ++d) {
                gpu::FillParams p = {kCount, 1000 * frame + 100 * r + 10 * d, 1, 0};
                set_constant_buffer_data(params[r][d], &p, sizeof(p));
            }
            cmdb_reset(recordings[r]);
        }
        bind(0, 0);
        bind(1, 0);
        dispatch(0, 0);
        dispatch(1, 0);
        bind(1, 1);
        bind(0, 1);
        dispatch(1, 1);
        dispatch(0, 1);
        EXPECT_EQ(vk_ring_cursor(mFill->mRing, other)->mIndex, 2u);
        EXPECT_EQ(ring_index(mFill->mRing), 2u);
        for (CommandBuffer* recording : recordings) {
            cmdb_close(recording);
            submit_and_wait(recording);
        }
        // One group per dispatch of each recording, from the second frame on reused.
        EXPECT_EQ(mFill->mRing.mGroups.size(), 4u);
        for (uint32_t r = 0; r < 2; ++r) {
            for (uint32_t d = 0; d < 2; ++d) {
                std::vector<uint32_t> values = read_back_as<uint32_t>(outputs[r][d], kCount);
                EXPECT_EQ(values[0], 1000 * frame + 100 * r + 10 * d) << r << "," << d;
                EXPECT_EQ(values[kCount - 1], 1000 * frame + 100 * r + 10 * d + kCount - 1) << r << "," << d;
            }
        }
    }

    // The read-backs ended the first recording (they reset its command
    // buffer); the second is still in progress. Command buffers made for one
    // recording each and destroyed after it take the first one's groups, each
    // the group the one before it gave back.
    for (uint32_t i = 0; i < 4; ++i) {
        CommandBuffer* once = create_command_buffer(mDevice, ECommandBufferType::Graphics);
        cmdb_reset(once);
        cmdb_set_compute_shader_cbuffer(once, mFill, "_FillCB", params[0][0]);
        cmdb_set_compute_shader_buffer(once, mFill, "_OutputBuffer", outputs[0][0]);
        cmdb_dispatch(once, mFill, (kCount + 63) / 64, 1, 1, true);
        cmdb_close(once);
        submit_and_wait(once);
        destroy_command_buffer(once);
        EXPECT_EQ(mFill->mRing.mGroups.size(), 4u) << i;
    }
    destroy_command_buffer(other);
    for (auto& row : params)
        for (ConstantBuffer* p : row) destroy_constant_buffer(p);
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
            cmdb_set_compute_shader_push_constants(mCommands, fill, &push, sizeof push);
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

// Push constants are read as far as the caller's record goes and no
// further: a record that ends where readable memory ends is pushed whole,
// and the rest of the 64-byte block the shader declares reads zero.
TEST_F(ComputeTest, PushConstantsReadOnlyTheCallersRecordAndZeroTheRest) {
    ComputeShader* fill = create_compute_shader(mDevice, shader(test::kTestShaderFillBufferPush));
    ASSERT_NE(fill, nullptr);
    const long page = sysconf(_SC_PAGESIZE);
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<uint8_t*>(pages) + page, page, PROT_NONE), 0);
    // Count and base only, the last bytes before the unreadable page: the
    // stride is left to the zeros after them.
    uint32_t* record = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pages) + page) - 2;
    record[0] = kCount;
    record[1] = 41;
    begin();
    cmdb_set_compute_shader_buffer(mCommands, fill, "_OutputBuffer", mOutput);
    cmdb_set_compute_shader_push_constants(mCommands, fill, record, 8);
    cmdb_dispatch(mCommands, fill, (kCount + 63) / 64, 1, 1, true);
    cmdb_buffer_barrier(mCommands, mOutput);
    finish();
    munmap(pages, 2 * page);
    expect_filled(kCount, 41, 0);
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();

    // More than the block holds: the first 64 bytes are pushed, with a message.
    uint32_t large[20] = {kCount, 5, 2};
    begin();
    cmdb_set_compute_shader_buffer(mCommands, fill, "_OutputBuffer", mOutput);
    cmdb_set_compute_shader_push_constants(mCommands, fill, large, sizeof large);
    cmdb_dispatch(mCommands, fill, (kCount + 63) / 64, 1, 1, true);
    cmdb_buffer_barrier(mCommands, mOutput);
    finish();
    expect_filled(kCount, 5, 2);
    EXPECT_EQ(mLog->count("Vulkan API: 80 bytes of push constants are more than the 64 a pipeline takes; the first 64 are pushed."), 1u)
        << mLog->dump();
    mLog->clear();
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

// A command given a resource that was not made (its creation failed) is
// skipped with a line naming it, and so is every dispatch after it in the
// recording: nothing reads a binding left unwritten, and the recording says
// it was cut short. The next recording starts whole.
TEST_F(ComputeTest, AResourceThatWasNotMadeSkipsTheWorkAfterItInTheRecording) {
    set_params(kCount, 7, 3);
    GraphicsBuffer* zeros = make_upload_buffer(std::vector<uint32_t>(kCount, 0).data(), kCount * 4);
    begin();
    cmdb_copy_buffer(mCommands, zeros, 0, mOutput, 0, kCount * 4);
    cmdb_set_compute_shader_cbuffer(mCommands, mFill, "_FillCB", mParams);
    EXPECT_FALSE(cmdb_skipped_commands(mCommands));
    cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", nullptr);
    EXPECT_TRUE(cmdb_skipped_commands(mCommands));
    EXPECT_EQ(mLog->count_containing("cmdb_set_compute_shader_buffer for binding _OutputBuffer names a resource that was not made"), 1u)
        << mLog->dump();
    cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", mOutput);
    cmdb_dispatch(mCommands, mFill, (kCount + 63) / 64, 1, 1, true);
    cmdb_buffer_barrier(mCommands, mOutput);
    cmdb_report_missing(mCommands, "a buffer of the test");
    EXPECT_EQ(mLog->count_containing("a buffer of the test names a resource that was not made"), 1u) << mLog->dump();
    finish();
    destroy_buffer(zeros);
    expect_filled(0, 0, 0);

    mLog->clear();
    begin();
    EXPECT_FALSE(cmdb_skipped_commands(mCommands));
    cmdb_set_compute_shader_cbuffer(mCommands, mFill, "_FillCB", mParams);
    cmdb_set_compute_shader_buffer(mCommands, mFill, "_OutputBuffer", mOutput);
    cmdb_dispatch(mCommands, mFill, (kCount + 63) / 64, 1, 1, true);
    cmdb_buffer_barrier(mCommands, mOutput);
    finish();
    expect_filled(kCount, 7, 3);
    EXPECT_EQ(mLog->assertion_count(), 0u) << mLog->dump();
}

}  // namespace
}  // namespace vorn
