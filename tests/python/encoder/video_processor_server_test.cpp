#include <gtest/gtest.h>

#include <vk_video/vulkan_video_codec_h264std.h>

#include <algorithm>
#include <string>

#include "assets/shader_library.h"
#include "core/memory_globals.h"
#include "python/encoder/video_processor_server.h"
#include "shaders/shared/nv12_shared.h"
#include "tests/python/encoder/encoder_gpu_test.h"
#include "tests/python/encoder/srgb_frames.h"
#include "tests/support/entry_table_recorder.h"
#include "tests/support/h264_stream.h"

namespace vorn::test {
namespace {

constexpr uint32_t k4Mbps = 4'000'000;

class VideoProcessorServerTest : public EncoderGpuTest {
protected:
    void SetUp() override {
        EncoderGpuTest::SetUp();
        if (HasFatalFailure()) return;
        ShaderLibrary* library = ShaderLibrary::create_instance(memory_globals::get_system_allocator());
        library->set_directory(VORN_BUILT_ASSETS_DIR);
        ASSERT_TRUE(library->load()) << mLog->dump();
    }
    void TearDown() override {
        mServer.shutdown();
        if (mOutput != nullptr) destroy_buffer(mOutput);
        if (ShaderLibrary::has_instance()) ShaderLibrary::destroy_instance();
        EncoderGpuTest::TearDown();
    }

    // Starts the server and makes an output buffer as the encoder module does.
    void start(uint32_t width, uint32_t height, uint32_t gopSize = 30) {
        ASSERT_TRUE(mServer.startup(mDevice, {width, height, k4Mbps, 30, gopSize})) << mLog->dump();
        mOutput = create_buffer(mDevice, uint64_t(width) * height * 4, 4, EBufferUsage::DeviceLocal, EBufferFlags::None, "output");
        ASSERT_NE(mOutput, nullptr);
    }
    // Encodes a frame from a buffer; the encoder's byte count.
    uint32_t encode_frame(uint32_t width, uint32_t height, uint32_t seed) {
        GraphicsBuffer* input = make_device_buffer(make_srgb_frame(width, height, seed), uint64_t(width) * height * 4);
        uint32_t length = 0;
        mServer.convert_buffer_and_encode(input, mOutput, &length);
        destroy_buffer(input);
        return length;
    }

    VideoProcessorServer mServer{memory_globals::get_system_allocator()};
    GraphicsBuffer* mOutput = nullptr;
};

struct ConversionCase {
    uint32_t width, height;
    bool texture;
};

class ConversionTest : public VideoProcessorServerTest, public ::testing::WithParamInterface<ConversionCase> {};

// The NV12 bytes both shaders write, and that the picture is encoded from,
// are the reference's to within rounding. 70 x 38 is no multiple of the 8 x 8
// tiles, its rows are no whole number of words, and its chroma plane ends in
// half a word.
TEST_P(ConversionTest, Nv12MatchesTheReference) {
    const auto [width, height, texture] = GetParam();
    start(width, height);
    const std::vector<uint8_t> rgb = make_srgb_frame(width, height, 5);
    uint32_t length = 0;
    if (texture) {
        Texture* input = make_rgba_texture(rgb, width, height);
        mServer.convert_texture_and_encode(input, mOutput, &length);
        destroy_texture(input);
    } else {
        GraphicsBuffer* input = make_device_buffer(rgb, uint64_t(width) * height * 4);
        mServer.convert_buffer_and_encode(input, mOutput, &length);
        destroy_buffer(input);
    }
    EXPECT_GT(length, 0u) << mLog->dump();

    const std::vector<uint8_t> expected = reference_nv12(rgb, width, height);
    const uint64_t words = gpu::nv12_word_count(width, height);
    std::vector<uint8_t> nv12 = read_device_buffer(mServer.nv12_buffer(), words * 4);
    ASSERT_EQ(nv12.size(), words * 4);
    // What the last word holds past the frame is zero.
    for (size_t i = expected.size(); i < nv12.size(); ++i) EXPECT_EQ(nv12[i], 0) << i;
    nv12.resize(expected.size());
    const ByteDifference difference = largest_difference(nv12, expected);
    EXPECT_LE(difference.largest, 1) << "at byte " << difference.at;

    // The picture the session encoded holds the same planes.
    GraphicsBuffer* planes = create_buffer(mDevice, expected.size(), 1, EBufferUsage::Readback, EBufferFlags::None, "planes");
    cmdb_reset(mGraphicsCommands);
    cmdb_copy_texture_to_buffer(mGraphicsCommands, mServer.encode_input(), 0, 0, planes, 0);
    cmdb_close(mGraphicsCommands);
    submit_and_wait(mGraphicsCommands);
    EXPECT_EQ(read_buffer(planes, expected.size()), nv12);
    destroy_buffer(planes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConversionTest,
                         ::testing::Values(ConversionCase{64, 64, false}, ConversionCase{64, 64, true}, ConversionCase{70, 38, false},
                                           ConversionCase{70, 38, true}),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    (info.param.texture ? "FromTexture" : "FromBuffer");
                         });

// IDR at the start of every GOP, and after a forced IDR until that frame is encoded.
TEST_F(VideoProcessorServerTest, IdrFramesFollowTheGopAndForcing) {
    start(64, 64, 3);
    std::vector<bool> idr;
    for (uint32_t i = 0; i < 5; ++i) {
        idr.push_back(mServer.next_frame_is_idr());
        EXPECT_GT(encode_frame(64, 64, i), 0u) << i;
    }
    EXPECT_EQ(idr, (std::vector<bool>{true, false, false, true, false}));
    mServer.force_idr();
    EXPECT_TRUE(mServer.next_frame_is_idr());
    EXPECT_TRUE(mServer.next_frame_is_idr());
    EXPECT_GT(encode_frame(64, 64, 9), 0u);
    EXPECT_FALSE(mServer.next_frame_is_idr());
    const std::vector<VideoEmulationEncode> encodes = mEmulation.encodes();
    ASSERT_EQ(encodes.size(), 6u);
    EXPECT_EQ(encodes[5].pictureType, uint32_t(STD_VIDEO_H264_PICTURE_TYPE_IDR));
}

// At 1080p the buffers, the reported sizes and the dispatch.
TEST_F(VideoProcessorServerTest, FullHdSizes) {
    start(1920, 1080);
    EXPECT_EQ(mServer.get_nv12_size().nv12, 3110400u);
    EXPECT_EQ(mServer.get_nv12_size().luma, 2073600u);
    EXPECT_EQ(mServer.get_max_output_size().maxOutput, 3114496u);
    EXPECT_EQ(mServer.get_max_output_size().chroma, 1036800u);
    EXPECT_EQ(get_buffer_size(mServer.nv12_buffer()), 3110400u);
    EXPECT_EQ(get_buffer_size(mServer.bitstream_buffer()), 3110400u);

    EntryTableRecorder recorder;
    EXPECT_GT(encode_frame(1920, 1080, 1), 0u) << mLog->dump();
    const std::vector<const RecordedCall*> dispatches = recorder.calls_of("cmdb_dispatch");
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0]->argument(2).integer, 240u);
    EXPECT_EQ(dispatches[0]->argument(3).integer, 135u);
    EXPECT_EQ(dispatches[0]->argument(4).integer, 1u);
}

// Conversion runs on the highest of the first four graphics queues the device
// has (lavapipe has one), never on a queue it lacks.
TEST_F(VideoProcessorServerTest, ConversionQueueIsOneTheDeviceHas) {
    start(64, 64);
    const uint32_t count = get_queue_count(mDevice, ECommandBufferType::Graphics);
    ASSERT_GT(count, 0u);
    EXPECT_EQ(mServer.compute_queue(), get_queue(mDevice, ECommandBufferType::Graphics, std::min(count, 4u) - 1));
    EXPECT_NE(mServer.compute_queue(), nullptr);
}

// The header is the session's SPS and PPS, as Annex B NAL units.
TEST_F(VideoProcessorServerTest, ParameterHeaderIsTheSpsAndPps) {
    start(64, 64);
    PodArray<uint8_t> header(memory_globals::get_system_allocator());
    const uint32_t length = mServer.get_parameter_header(header);
    ASSERT_GT(length, 0u);
    ASSERT_EQ(header.size(), length);
    const std::vector<NalUnit> units = split_annex_b(std::vector<uint8_t>(header.begin(), header.end()));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].type, 7u);
    EXPECT_EQ(units[1].type, 8u);
    EXPECT_FALSE(parse_sequence_parameter_set(units[0].rbsp).vuiPresent);
}

// A changed bitrate and frame rate reach the session with the next frame.
TEST_F(VideoProcessorServerTest, RateChangesApplyAtTheNextFrame) {
    start(64, 64);
    EXPECT_GT(encode_frame(64, 64, 1), 0u);
    mServer.set_bitrate(1'000'000);
    mServer.set_frame_rate(25);
    EXPECT_EQ(mEmulation.controls().size(), 1u);
    EXPECT_GT(encode_frame(64, 64, 2), 0u);
    const std::vector<VideoEmulationControl> controls = mEmulation.controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1].averageBitrate, 1'000'000u);
    EXPECT_EQ(controls[1].frameRateNumerator, 25u);
}

// A frame rate of 0 never reaches the session's rate control (which needs
// frames a second); the rate stays as it was and the bitrate still changes.
TEST_F(VideoProcessorServerTest, AFrameRateOfZeroIsRefusedAndTheRateStays) {
    start(64, 64);
    EXPECT_GT(encode_frame(64, 64, 1), 0u);
    mServer.set_bitrate(1'000'000);
    mServer.set_frame_rate(0);
    EXPECT_EQ(mLog->count_containing("set_frame_rate: a frame rate of 0 frames a second is refused"), 1u) << mLog->dump();
    mLog->clear();
    EXPECT_GT(encode_frame(64, 64, 2), 0u);
    const std::vector<VideoEmulationControl> controls = mEmulation.controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1].averageBitrate, 1'000'000u);
    EXPECT_EQ(controls[1].frameRateNumerator, 30u);
}

// A video family that runs no transfers (as AMD's Mesa driver exposes it):
// the coded bytes are copied on the graphics queue after the encode, and
// every frame arrives whole.
class EncodeFamilyWithoutTransferTest : public VideoProcessorServerTest {
protected:
    EncodeFamilyWithoutTransferTest() { mEmulationControls = kVideoEmulationEncodeFamilyWithoutTransfer; }
};

TEST_F(EncodeFamilyWithoutTransferTest, TheGraphicsQueueCopiesTheCodedBytes) {
    start(64, 64, 4);
    EntryTableRecorder recorder;
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t length = encode_frame(64, 64, i);
        ASSERT_GT(length, 0u) << i << "\n" << mLog->dump();
        // The output begins with the frame's first NAL unit.
        const std::vector<uint8_t> start = read_device_buffer(mOutput, 4);
        EXPECT_EQ(start, (std::vector<uint8_t>{0, 0, 0, 1})) << i;
    }
    uint32_t bitstreamCopies = 0;
    for (const RecordedCall* copy : recorder.calls_of("cmdb_copy_buffer")) {
        if (copy->argument(1).as<GraphicsBuffer*>() != mServer.bitstream_buffer()) continue;
        ++bitstreamCopies;
        EXPECT_EQ(copy->argument(0).as<CommandBuffer*>(), mServer.compute_command_buffer());
    }
    EXPECT_EQ(bitstreamCopies, 5u);
    EXPECT_EQ(mEmulation.encodes().size(), 5u);
}

// A device that reads input pictures in blocks of 32 x 32 (Intel's Mesa
// driver): a 72 x 40 frame is converted into a 96 x 64 picture whose padding
// repeats the frame's last column and row, so the texels the encoder reads
// past the frame are the frame's edge rather than undefined.
class CoarseGranularityTest : public VideoProcessorServerTest {
protected:
    CoarseGranularityTest() { mEmulationControls = kVideoEmulationCoarseGranularity; }
};

// The frame's NV12 planes padded to picture size with its edge repeated.
std::vector<uint8_t> padded_nv12(const std::vector<uint8_t>& nv12, uint32_t width, uint32_t height, uint32_t pictureWidth,
                                 uint32_t pictureHeight) {
    std::vector<uint8_t> padded(size_t(pictureWidth) * pictureHeight * 3 / 2);
    for (uint32_t y = 0; y < pictureHeight; ++y)
        for (uint32_t x = 0; x < pictureWidth; ++x)
            padded[size_t(y) * pictureWidth + x] = nv12[size_t(std::min(y, height - 1)) * width + std::min(x, width - 1)];
    const uint8_t* chroma = nv12.data() + size_t(width) * height;
    uint8_t* paddedChroma = padded.data() + size_t(pictureWidth) * pictureHeight;
    for (uint32_t y = 0; y < pictureHeight / 2; ++y)
        for (uint32_t x = 0; x < pictureWidth / 2; ++x)
            for (uint32_t c = 0; c < 2; ++c)
                paddedChroma[size_t(y) * pictureWidth + 2 * x + c] =
                    chroma[size_t(std::min(y, height / 2 - 1)) * width + 2 * std::min(x, width / 2 - 1) + c];
    return padded;
}

TEST_F(CoarseGranularityTest, PicturesArePaddedWithTheFramesEdge) {
    start(72, 40);
    uint32_t width = 0, height = 0, layers = 0;
    get_texture_size(mServer.encode_input(), &width, &height, &layers);
    EXPECT_EQ(width, 96u);
    EXPECT_EQ(height, 64u);
    const std::vector<uint8_t> rgb = make_srgb_frame(72, 40, 3);
    GraphicsBuffer* input = make_device_buffer(rgb, uint64_t(72) * 40 * 4);
    uint32_t length = 0;
    mServer.convert_buffer_and_encode(input, mOutput, &length);
    destroy_buffer(input);
    EXPECT_GT(length, 0u) << mLog->dump();

    const std::vector<uint8_t> expected = padded_nv12(reference_nv12(rgb, 72, 40), 72, 40, 96, 64);
    GraphicsBuffer* planes = create_buffer(mDevice, expected.size(), 1, EBufferUsage::Readback, EBufferFlags::None, "planes");
    cmdb_reset(mGraphicsCommands);
    cmdb_copy_texture_to_buffer(mGraphicsCommands, mServer.encode_input(), 0, 0, planes, 0);
    cmdb_close(mGraphicsCommands);
    submit_and_wait(mGraphicsCommands);
    const ByteDifference difference = largest_difference(read_buffer(planes, expected.size()), expected);
    EXPECT_LE(difference.largest, 1) << "at byte " << difference.at;
    destroy_buffer(planes);
    const std::vector<VideoEmulationEncode> encodes = mEmulation.encodes();
    ASSERT_EQ(encodes.size(), 1u);
    EXPECT_EQ(encodes[0].sourceCoversGranularity, 1u);
}

// A bitrate of 0 never reaches the session; the bitrate stays as it was and
// the frame rate still changes.
TEST_F(VideoProcessorServerTest, ABitrateOfZeroIsRefusedAndTheBitrateStays) {
    start(64, 64);
    EXPECT_GT(encode_frame(64, 64, 1), 0u);
    mServer.set_bitrate(0);
    mServer.set_frame_rate(25);
    EXPECT_EQ(mLog->count_containing("set_bitrate: a bitrate of 0 bits a second is refused"), 1u) << mLog->dump();
    mLog->clear();
    EXPECT_GT(encode_frame(64, 64, 2), 0u);
    const std::vector<VideoEmulationControl> controls = mEmulation.controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1].averageBitrate, k4Mbps);
    EXPECT_EQ(controls[1].frameRateNumerator, 25u);
}

struct RefusedStart {
    const char* name;
    uint32_t width, height, gopSize, frameRate, bitrate;
};

class RefusedStartTest : public VideoProcessorServerTest, public ::testing::WithParamInterface<RefusedStart> {};

// Settings the session refuses fail the start-up and leave nothing behind
// (the device's leak report at tear-down would say otherwise).
TEST_P(RefusedStartTest, FailsAndReleasesEverything) {
    const RefusedStart& c = GetParam();
    EXPECT_FALSE(mServer.startup(mDevice, {c.width, c.height, c.bitrate, c.frameRate, c.gopSize}));
    EXPECT_FALSE(mServer.is_started());
    EXPECT_EQ(mServer.nv12_buffer(), nullptr);
    EXPECT_EQ(mServer.compute_command_buffer(), nullptr);
    EXPECT_FALSE(mServer.next_frame_is_idr());
    uint32_t length = 7;
    GraphicsBuffer* input = make_device_buffer(std::vector<uint8_t>(64), 64);
    mServer.convert_buffer_and_encode(input, input, &length);
    EXPECT_EQ(length, 0u);
    destroy_buffer(input);
    EXPECT_TRUE(mEmulation.encodes().empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedStartTest,
                         ::testing::Values(RefusedStart{"Gop0", 64, 64, 0, 30, k4Mbps}, RefusedStart{"OddWidth", 63, 64, 30, 30, k4Mbps},
                                           RefusedStart{"ZeroHeight", 64, 0, 30, 30, k4Mbps},
                                           RefusedStart{"FrameRate0", 64, 64, 30, 0, k4Mbps}, RefusedStart{"Bitrate0", 64, 64, 30, 30, 0}),
                         [](const ::testing::TestParamInfo<RefusedStart>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test
