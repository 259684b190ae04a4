#include <gtest/gtest.h>

#include <string>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/cuda/cuda_device.h"
#include "python/encoder/gpu_video_encoder.h"
#include "python/encoder/video_processor_server.h"
#include "renderer/global_render_resources.h"
#include "tests/python/encoder/encoder_gpu_test.h"
#include "tests/gfx/recorded_commands.h"
#include "tests/python/encoder/srgb_frames.h"
#include "tests/support/entry_table_recorder.h"
#include "tests/support/h264_stream.h"

namespace vorn::test {
namespace {

// The encoder on the test's installed backend (with the validation layer),
// frames in CUDA memory of the emulated driver.
class GPUVideoEncoderTest : public EncoderGpuTest {
protected:
    void SetUp() override {
        EncoderGpuTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(init_cuda());
        mCuda = create_cuda_device(0);
        ASSERT_NE(mCuda, nullptr);
        mParams.cudaContext = mCuda;
    }
    void TearDown() override {
        if (mEncoder.is_started()) mEncoder.shutdown();
        cuda_free(mCuda, mFrame);
        destroy_cuda_device(mCuda);
        EncoderGpuTest::TearDown();
    }

    void start(uint32_t width, uint32_t height, uint32_t gopSize = 30) {
        mParams.frameWidth = width;
        mParams.frameHeight = height;
        mParams.gopSize = gopSize;
        ASSERT_TRUE(mEncoder.startup(mParams, VORN_BUILT_ASSETS_DIR)) << mLog->dump();
        mOutput.assign(mEncoder.max_buffer_size(), 0);
    }
    // A frame in CUDA memory (freed at tear-down).
    uint64_t cuda_frame(const std::vector<uint8_t>& rgb) {
        if (mFrame == 0) mFrame = cuda_alloc(mCuda, uint32_t(rgb.size()));
        EXPECT_TRUE(copy_host_to_device(mFrame, rgb.data(), uint32_t(rgb.size())));
        return mFrame;
    }
    uint32_t encode(uint64_t input) { return mEncoder.encode_frame_srgb_to_cpu(input, uint64_t(uintptr_t(mOutput.data()))); }
    // A buffer of the encoder's device, read through the server's queue.
    std::vector<uint8_t> read_encoder_buffer(GraphicsBuffer* buffer, uint64_t size) {
        GraphicsBuffer* readback = create_buffer(mEncoder.device(), size, 1, EBufferUsage::Readback, EBufferFlags::None, "readback");
        CommandBuffer* cb = mEncoder.server()->compute_command_buffer();
        cmdb_reset(cb);
        cmdb_copy_buffer(cb, buffer, 0, readback, 0, size);
        cmdb_close(cb);
        EXPECT_TRUE(vorn::submit_and_wait(mEncoder.server()->compute_queue(), cb));
        std::vector<uint8_t> bytes = read_buffer(readback, size);
        destroy_buffer(readback);
        return bytes;
    }
    std::vector<NalUnit> units(uint32_t length) {
        return split_annex_b(std::vector<uint8_t>(mOutput.begin(), mOutput.begin() + length));
    }

    CudaDevice* mCuda = nullptr;
    CUdeviceptr mFrame = 0;
    VideoEncoderStartupParams mParams;
    GPUVideoEncoder mEncoder;
    std::vector<uint8_t> mOutput;
};

// The input buffer's memory is CUDA's: every frame the conversion acquires
// it from VK_QUEUE_FAMILY_EXTERNAL before reading what CUDA copied in, and
// releases it back for CUDA's next copy. The buffer is concurrent across the
// graphics and video families here, so the barriers name the external side only.
TEST_F(GPUVideoEncoderTest, TheInputIsAcquiredFromCudaAndReleasedBack) {
    start(64, 48);
    const GraphicsDevice* device = mEncoder.device();
    ASSERT_EQ(device->mSharedFamilies.count, 2u);
    CommandRecorder recorder(mEncoder.device());
    for (uint32_t seed = 1; seed <= 2; ++seed) EXPECT_GT(encode(cuda_frame(make_srgb_frame(64, 48, seed))), 0u) << mLog->dump();
    std::vector<VkBufferMemoryBarrier2> transfers;
    for (const RecordedCommand& command : recorder.commands())
        for (const VkBufferMemoryBarrier2& barrier : command.buffers)
            if (barrier.buffer == mEncoder.input_buffer()->mBuffer && barrier.srcQueueFamilyIndex != barrier.dstQueueFamilyIndex)
                transfers.push_back(barrier);
    ASSERT_EQ(transfers.size(), 4u);
    for (size_t i = 0; i < transfers.size(); i += 2) {
        EXPECT_EQ(transfers[i].srcQueueFamilyIndex, VK_QUEUE_FAMILY_EXTERNAL) << i;
        EXPECT_EQ(transfers[i].dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED) << i;
        EXPECT_TRUE(scope_of(transfers[i]).makes_visible_to(VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_READ_BIT));
        EXPECT_EQ(transfers[i + 1].srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED) << i;
        EXPECT_EQ(transfers[i + 1].dstQueueFamilyIndex, VK_QUEUE_FAMILY_EXTERNAL) << i;
        EXPECT_TRUE(scope_of(transfers[i + 1]).waits_for(VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT));
    }
}

// The frame the GPU converts is the one just copied from CUDA memory: the
// copy is asynchronous to the host, so it must have landed first.
TEST_F(GPUVideoEncoderTest, ConvertsTheFrameJustCopiedIn) {
    start(64, 48);
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        const std::vector<uint8_t> rgb = make_srgb_frame(64, 48, seed);
        ASSERT_GT(encode(cuda_frame(rgb)), 0u) << mLog->dump();
        const std::vector<uint8_t> expected = reference_nv12(rgb, 64, 48);
        const std::vector<uint8_t> nv12 = read_encoder_buffer(mEncoder.server()->nv12_buffer(), expected.size());
        EXPECT_LE(largest_difference(nv12, expected).largest, 1) << "frame " << seed;
    }
}

// Start-up also makes the renderer's global resources, which nothing here uses.
TEST_F(GPUVideoEncoderTest, StartupMakesTheGlobalRenderResources) {
    start(64, 64);
    const GlobalRenderResources* resources = mEncoder.global_resources();
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(resources->device(), mEncoder.device());
    EXPECT_NE(resources->global_constants(), nullptr);
    EXPECT_NE(resources->fgd_sampler(), nullptr);
    ASSERT_NE(resources->fgd_texture(), nullptr);
    uint32_t width = 0, height = 0, layers = 0;
    get_texture_size(resources->fgd_texture(), &width, &height, &layers);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 64u);
    EXPECT_TRUE(is_compute_shader_usable(resources->fgd_pipeline()));
    mEncoder.shutdown();
    EXPECT_EQ(mEncoder.global_resources(), nullptr);
}

// At 1080p: every buffer around the encode with its size, stride, memory and
// role, and the picture the session reads.
TEST_F(GPUVideoEncoderTest, FullHdBuffersAndPicture) {
    EntryTableRecorder recorder;
    start(1920, 1080);
    EXPECT_EQ(mEncoder.max_buffer_size(), 3114496u);
    struct Made {
        uint64_t size;
        uint32_t stride;
        EBufferUsage usage;
        EBufferFlags flags;
        bool operator==(const Made&) const = default;
    };
    std::vector<Made> made;
    for (const RecordedCall* call : recorder.calls_of("create_buffer")) {
        const uint64_t size = call->argument(1).integer;
        if (size == 3110400 || size == 1920u * 1080 * 4)
            made.push_back({size, uint32_t(call->argument(2).integer), call->argument(3).as<EBufferUsage>(),
                            call->argument(4).as<EBufferFlags>()});
    }
    const std::vector<Made> expected = {
        {3110400, 1, EBufferUsage::DeviceLocal, EBufferFlags::None},                 // NV12
        {3110400, 4, EBufferUsage::DeviceLocal, EBufferFlags::VideoBitstream},       // bitstream
        {1920u * 1080 * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::Exportable},  // input, shared with CUDA
        {1920u * 1080 * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::Exportable},  // bitstream copy
        {1920u * 1080 * 4, 4, EBufferUsage::Readback, EBufferFlags::None},           // read-back
    };
    EXPECT_TRUE(made == expected);
    size_t pictures = 0;
    for (const RecordedCall* call : recorder.calls_of("create_texture")) {
        if (call->argument(9).text != "EncodeInTex") continue;
        ++pictures;
        EXPECT_EQ(call->argument(2).integer, 1920u);
        EXPECT_EQ(call->argument(3).integer, 1080u);
        EXPECT_EQ(call->argument(6).integer, 0u);
        EXPECT_EQ(call->argument(7).as<EFormat>(), EFormat::NV12);
    }
    EXPECT_EQ(pictures, 1u);
}

// IDR outputs begin with the SPS and PPS, then the IDR slice; others are one P slice.
TEST_F(GPUVideoEncoderTest, ParameterSetsPrecedeExactlyTheIdrFrames) {
    start(64, 64, 2);
    const uint64_t frame = cuda_frame(make_srgb_frame(64, 64, 3));
    const std::vector<uint32_t> idr = {7, 8, 5};
    const std::vector<uint32_t> p = {1};
    for (uint32_t i = 0; i < 4; ++i) {
        const bool scheduled = mEncoder.next_frame_is_idr();
        EXPECT_EQ(scheduled, i % 2 == 0);
        const uint32_t length = encode(frame);
        ASSERT_GT(length, 0u);
        ASSERT_LE(length, mEncoder.max_buffer_size());
        std::vector<uint32_t> types;
        for (const NalUnit& unit : units(length)) types.push_back(unit.type);
        EXPECT_EQ(types, scheduled ? idr : p) << "frame " << i;
    }
}

// An encode that reports no bytes returns 0, and the next frame is an IDR:
// the failed picture is no reference.
TEST_F(GPUVideoEncoderTest, FailedEncodeReturnsZeroAndForcesAnIdr) {
    start(64, 64);
    const uint64_t frame = cuda_frame(make_srgb_frame(64, 64, 4));
    ASSERT_GT(encode(frame), 0u);
    ASSERT_FALSE(mEncoder.next_frame_is_idr());
    {
        EntryTableRecorder recorder;
        recorder.replace(&GraphicsEntryTable::get_video_encode_stats, +[](VideoSession*) -> uint32_t { return 0; });
        EXPECT_EQ(encode(frame), 0u);
    }
    EXPECT_TRUE(mEncoder.next_frame_is_idr());
    const uint32_t length = encode(frame);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(units(length).at(0).type, 7u);
}

// An input the CUDA copy refuses encodes nothing and changes no schedule.
TEST_F(GPUVideoEncoderTest, FailedCopyInEncodesNothing) {
    start(64, 64);
    ASSERT_GT(encode(cuda_frame(make_srgb_frame(64, 64, 5))), 0u);
    const size_t encodes = mEmulation.encodes().size();
    std::vector<uint8_t> host(64 * 64 * 3);
    EXPECT_EQ(encode(uint64_t(uintptr_t(host.data()))), 0u);
    EXPECT_EQ(mEncoder.encode_frame_srgb_to_cpu(mFrame, 0), 0u);
    EXPECT_EQ(mEmulation.encodes().size(), encodes);
    EXPECT_FALSE(mEncoder.next_frame_is_idr());
    EXPECT_EQ(mLog->count("encode_frame_srgb_to_cpu: Failed to copy the frame from CUDA memory."), 2u) << mLog->dump();
}

// Where an input address lies: a whole frame in one CUDA allocation or not.
TEST_F(GPUVideoEncoderTest, InputFramesAreCheckedAgainstTheirAllocation) {
    start(16, 16);
    const uint64_t frame = cuda_frame(std::vector<uint8_t>(16 * 16 * 3 + 10));
    uint64_t available = 0;
    EXPECT_EQ(mEncoder.check_input_frame(frame, &available), GPUVideoEncoder::EInputFrame::Usable);
    EXPECT_EQ(available, 16u * 16 * 3 + 10);
    EXPECT_EQ(mEncoder.check_input_frame(frame + 10, &available), GPUVideoEncoder::EInputFrame::Usable);
    EXPECT_EQ(mEncoder.check_input_frame(frame + 11, &available), GPUVideoEncoder::EInputFrame::TooShort);
    EXPECT_EQ(available, 16u * 16 * 3 - 1);
    std::vector<uint8_t> host(16 * 16 * 3);
    EXPECT_EQ(mEncoder.check_input_frame(uint64_t(uintptr_t(host.data())), &available), GPUVideoEncoder::EInputFrame::NotCudaMemory);
    EXPECT_EQ(mEncoder.check_input_frame(0, &available), GPUVideoEncoder::EInputFrame::NotCudaMemory);
}

struct RefusedStartup {
    const char* name;
    const char* directory;  // null: the built resources
    uint32_t width, height, gopSize;
    bool cuda;
    const char* message;
};

class RefusedStartupTest : public GPUVideoEncoderTest, public ::testing::WithParamInterface<RefusedStartup> {};

// A refused start-up says why, stays not started and releases everything it
// made: no singleton is left, the backend installed before stays installed,
// and the device reports no leak.
TEST_P(RefusedStartupTest, StaysNotStartedAndReleasesEverything) {
    const RefusedStartup& c = GetParam();
    mParams.frameWidth = c.width;
    mParams.frameHeight = c.height;
    mParams.gopSize = c.gopSize;
    if (!c.cuda) mParams.cudaContext = nullptr;
    EXPECT_FALSE(mEncoder.startup(mParams, c.directory != nullptr ? c.directory : VORN_BUILT_ASSETS_DIR));
    EXPECT_EQ(mLog->count_containing(c.message), 1u) << mLog->dump();
    EXPECT_FALSE(mEncoder.is_started());
    EXPECT_FALSE(ShaderLibrary::has_instance());
    EXPECT_FALSE(AssetDB::has_instance());
    EXPECT_EQ(GraphicsAPI::get_backend(), EGraphicsBackend::Vulkan);
    EXPECT_EQ(mEncoder.max_buffer_size(), 0u);
    EXPECT_EQ(mLog->count("max_buffer_size: Video Encoder not started."), 1u);
    EXPECT_EQ(mEncoder.encode_frame_srgb_to_cpu(1, 1), 0u);
    EXPECT_TRUE(mEmulation.encodes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Startups, RefusedStartupTest,
    ::testing::Values(
        RefusedStartup{"EmptyDirectory", "", 64, 64, 30, true, "startup: Internal resources path is empty."},
        RefusedStartup{"MissingDirectory", "/nonexistent/assets", 64, 64, 30, true,
                       "startup: Internal resources path does not exist or is not a directory: /nonexistent/assets"},
        RefusedStartup{"OddWidth", nullptr, 65, 64, 30, true, "startup: Frame size 65x64 is not usable"},
        RefusedStartup{"ZeroHeight", nullptr, 64, 0, 30, true, "startup: Frame size 64x0 is not usable"},
        RefusedStartup{"FrameTooLarge", nullptr, 65536, 16384, 30, true, "startup: Frame size 65536x16384 is not usable"},
        RefusedStartup{"NoCudaDevice", nullptr, 64, 64, 30, false, "startup: No CUDA device to take the frames from."},
        RefusedStartup{"Gop0", nullptr, 64, 64, 0, true, "startup: Failed to startup video processor server."}),
    [](const ::testing::TestParamInfo<RefusedStartup>& info) { return std::string(info.param.name); });

// Shutting down twice, or without a start-up, only logs.
TEST_F(GPUVideoEncoderTest, ShutdownWhenNotStartedOnlyLogs) {
    mEncoder.shutdown();
    start(64, 64);
    mEncoder.shutdown();
    mEncoder.shutdown();
    EXPECT_EQ(mLog->count("shutdown: Video Encoder not started."), 2u);
    EXPECT_FALSE(ShaderLibrary::has_instance());
    EXPECT_EQ(GraphicsAPI::get_backend(), EGraphicsBackend::Vulkan);
}

}  // namespace
}  // namespace vorn::test
