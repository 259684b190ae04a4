#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_texture.h"
#include "gfx/vulkan/vk_video_encode.h"
#include "gfx/vulkan/vk_video_session.h"
#include "tests/gfx/recorded_commands.h"
#include "tests/gfx/video_test.h"
#include "tests/support/ffmpeg_tool.h"
#include "tests/support/h264_stream.h"
#include "tests/support/video_pictures.h"

namespace vorn::test {
namespace {

class VideoEncodeTest : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        if (!HasFatalFailure() && !ffmpeg_available()) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

constexpr uint32_t k40Mbps = 40'000'000;

struct RoundTripCase {
    uint32_t width, height;
};

class VideoRoundTripTest : public VideoEncodeTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Two pictures in turn, so that every P picture differs from the one before
// it: a P picture predicted from the wrong DPB picture decodes to the wrong
// content. GOP 3 with an IDR forced in the middle of a GOP.
TEST_P(VideoRoundTripTest, DecodesCleanlyCloseToTheSourceInTheScheduledTypes) {
    const auto [width, height] = GetParam();
    Encoder encoder = make_encoder(width, height, k40Mbps, 3);
    ASSERT_NE(encoder.session, nullptr);
    const std::vector<uint8_t> pictures[2] = {make_nv12(width, height, 1), make_nv12(width, height, 2)};
    const int kFrames = 8;
    for (int i = 0; i < kFrames; ++i) {
        if (i == 5) force_video_idr_frame(encoder.session);
        EXPECT_GT(encode(encoder, pictures[i % 2]), 0u) << "frame " << i << "\n" << mLog->dump();
    }
    destroy(encoder);

    const DecodedStream decoded = ffmpeg_decode(encoder.stream);
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.messages, "");
    const size_t pictureBytes = size_t(width) * height * 3 / 2;
    ASSERT_EQ(decoded.nv12.size(), pictureBytes * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double quality = psnr(decoded.nv12.data() + i * pictureBytes, pictures[i % 2].data(), pictureBytes);
        EXPECT_GE(quality, 40.0) << "frame " << i;
    }
    // Positions 0 1 2 0 1 | forced 0 1 2.
    const std::vector<std::string> expected = {"I", "P", "P", "I", "P", "I", "P", "P"};
    EXPECT_EQ(ffprobe_picture_types(encoder.stream), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoRoundTripTest, ::testing::Values(RoundTripCase{64, 64}, RoundTripCase{128, 96}, RoundTripCase{96, 66}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// What the platform layer saw: the session is reset with rate control
// first, a bitrate change sends rate control once, and the setup slots
// alternate with each P picture referencing the slot before.
TEST_F(VideoEncodeTest, CodingControlsAndSlotsFollowTheSchedule) {
    Encoder encoder = make_encoder(64, 64, k40Mbps, 16);
    ASSERT_NE(encoder.session, nullptr);
    const std::vector<uint8_t> picture = make_nv12(64, 64, 3);
    encode(encoder, picture);
    encode(encoder, picture);
    std::vector<VideoEmulationControl> controls = mEmulation.controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].flags, 0x3u);
    EXPECT_EQ(controls[0].rateControlMode, uint32_t(VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR));
    EXPECT_EQ(controls[0].averageBitrate, k40Mbps);

    set_video_bitrate(encoder.session, 2'000'000);
    encode(encoder, picture);
    encode(encoder, picture);
    controls = mEmulation.controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1].flags, 0x2u);
    EXPECT_EQ(controls[1].averageBitrate, 2'000'000u);

    const std::vector<VideoEmulationEncode> encodes = mEmulation.encodes();
    ASSERT_EQ(encodes.size(), 4u);
    const int32_t setup[4] = {0, 1, 0, 1};
    const int32_t reference[4] = {-1, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(encodes[i].setupSlot, setup[i]) << i;
        EXPECT_EQ(encodes[i].referenceSlot, reference[i]) << i;
        EXPECT_EQ(encodes[i].frameNum, uint32_t(i)) << i;
        EXPECT_EQ(encodes[i].picOrderCnt, 2 * i) << i;
        EXPECT_EQ(encodes[i].status, VK_QUERY_RESULT_STATUS_COMPLETE_KHR) << i;
    }
    EXPECT_EQ(encodes[0].pictureType, uint32_t(STD_VIDEO_H264_PICTURE_TYPE_IDR));
    EXPECT_EQ(encodes[1].pictureType, uint32_t(STD_VIDEO_H264_PICTURE_TYPE_P));
    destroy(encoder);
}

// Two encodes recorded into one command buffer, each into a bitstream buffer
// of its own: the second predicts from the first's reconstruction, so the
// layer must have coded the first and copied it out before the second's copies.
TEST_F(VideoEncodeTest, TwoPicturesInOneCommandBuffer) {
    Encoder encoder = make_encoder(64, 64, k40Mbps, 8);
    ASSERT_NE(encoder.session, nullptr);
    const std::vector<uint8_t> pictures[2] = {make_nv12(64, 64, 4), make_nv12(64, 64, 5)};
    Texture* second = create_texture(mDevice, ETextureType::Texture2D, 64, 64, 1, 1, false, EFormat::NV12, nullptr, "second");
    GraphicsBuffer* upload = create_buffer(mDevice, pictures[1].size(), 1, EBufferUsage::Upload, EBufferFlags::None, "upload 2");
    GraphicsBuffer* bitstream = create_buffer(mDevice, pictures[1].size(), 1, EBufferUsage::DeviceLocal, EBufferFlags::VideoBitstream, "b2");
    GraphicsBuffer* readback = create_buffer(mDevice, pictures[1].size(), 1, EBufferUsage::Readback, EBufferFlags::None, "r2");
    set_buffer_data(encoder.upload, pictures[0].data(), pictures[0].size(), 0);
    set_buffer_data(upload, pictures[1].data(), pictures[1].size(), 0);
    cmdb_reset(mGraphicsCommands);
    cmdb_copy_buffer_to_texture(mGraphicsCommands, encoder.upload, 0, encoder.input, 0, 0);
    cmdb_copy_buffer_to_texture(mGraphicsCommands, upload, 0, second, 0, 0);
    cmdb_close(mGraphicsCommands);
    submit_and_wait(mGraphicsCommands);

    cmdb_reset(mVideoCommands);
    cmdb_encode_video_frame(mVideoCommands, encoder.session, encoder.input, encoder.bitstream);
    cmdb_buffer_barrier(mVideoCommands, encoder.bitstream);
    cmdb_copy_buffer(mVideoCommands, encoder.bitstream, 0, encoder.readback, 0, UINT64_MAX);
    cmdb_encode_video_frame(mVideoCommands, encoder.session, second, bitstream);
    cmdb_buffer_barrier(mVideoCommands, bitstream);
    cmdb_copy_buffer(mVideoCommands, bitstream, 0, readback, 0, UINT64_MAX);
    cmdb_close(mVideoCommands);
    submit_command_buffer(mVideoQueue, mVideoCommands);
    wait_for_queue(mVideoQueue);

    const std::vector<VideoEmulationEncode> encodes = mEmulation.encodes();
    ASSERT_EQ(encodes.size(), 2u);
    EXPECT_EQ(encodes[1].referenceSlot, encodes[0].setupSlot);
    EXPECT_EQ(get_video_encode_stats(encoder.session), encodes[1].bytes);
    uint32_t length = 0;
    const uint8_t* parameters = get_video_session_parameters(encoder.session, &length);
    std::vector<uint8_t> stream(parameters, parameters + length);
    for (const auto& [buffer, bytes] : {std::pair{encoder.readback, encodes[0].bytes}, std::pair{readback, encodes[1].bytes}}) {
        const std::vector<uint8_t> coded = read_buffer(buffer, bytes);
        stream.insert(stream.end(), coded.begin(), coded.end());
    }
    const DecodedStream decoded = ffmpeg_decode(stream);
    EXPECT_EQ(decoded.messages, "");
    ASSERT_EQ(decoded.nv12.size(), 2 * pictures[0].size());
    for (int i = 0; i < 2; ++i)
        EXPECT_GE(psnr(decoded.nv12.data() + i * pictures[i].size(), pictures[i].data(), pictures[i].size()), 40.0) << i;

    destroy_texture(second);
    for (GraphicsBuffer* buffer : {upload, bitstream, readback}) destroy_buffer(buffer);
    destroy(encoder);
}

// Two encodes of one recording into one bitstream buffer, each copied out:
// the second predicts from the picture the first reconstructed and
// overwrites the bitstream the copy before it reads. The barrier recorded
// right before it must order it after both.
TEST_F(VideoEncodeTest, AnEncodeWaitsForTheCodingAndCopiesRecordedBeforeIt) {
    Encoder encoder = make_encoder(64, 64, k40Mbps, 8);
    ASSERT_NE(encoder.session, nullptr);
    const std::vector<uint8_t> picture = make_nv12(64, 64, 4);
    set_buffer_data(encoder.upload, picture.data(), picture.size(), 0);
    cmdb_reset(mGraphicsCommands);
    cmdb_copy_buffer_to_texture(mGraphicsCommands, encoder.upload, 0, encoder.input, 0, 0);
    cmdb_close(mGraphicsCommands);
    submit_and_wait(mGraphicsCommands);

    CommandRecorder recorder(mDevice);
    cmdb_reset(mVideoCommands);
    for (int i = 0; i < 2; ++i) {
        cmdb_encode_video_frame(mVideoCommands, encoder.session, encoder.input, encoder.bitstream);
        cmdb_buffer_barrier(mVideoCommands, encoder.bitstream);
        cmdb_copy_buffer(mVideoCommands, encoder.bitstream, 0, encoder.readback, 0, UINT64_MAX);
    }
    cmdb_close(mVideoCommands);
    submit_command_buffer(mVideoQueue, mVideoCommands);
    wait_for_queue(mVideoQueue);
    EXPECT_GT(get_video_encode_stats(encoder.session), 0u);

    const std::vector<size_t> encodes = recorder.encodes();
    ASSERT_EQ(encodes.size(), 2u);
    const RecordedCommand* before = recorder.barrier_before(encodes[1]);
    ASSERT_NE(before, nullptr);
    // What reaches the first encode's reconstruction (DPB picture 0) and the bitstream.
    std::vector<BarrierScope> reconstruction, bitstream;
    for (const VkMemoryBarrier2& barrier : before->memory) {
        reconstruction.push_back(scope_of(barrier));
        bitstream.push_back(scope_of(barrier));
    }
    for (const VkImageMemoryBarrier2& barrier : before->images_of(encoder.session->mDpb[0]->mImage))
        reconstruction.push_back(scope_of(barrier));
    for (const VkBufferMemoryBarrier2& barrier : before->buffers)
        if (barrier.buffer == encoder.bitstream->mBuffer) bitstream.push_back(scope_of(barrier));
    const auto any = [](const std::vector<BarrierScope>& scopes, auto&& holds) {
        return std::any_of(scopes.begin(), scopes.end(), holds);
    };
    EXPECT_TRUE(any(reconstruction, [](const BarrierScope& s) {
        return s.waits_for(VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR, VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR) &&
               s.makes_visible_to(VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR, VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR);
    }));
    EXPECT_TRUE(any(bitstream, [](const BarrierScope& s) {
        return s.waits_for(VK_PIPELINE_STAGE_2_TRANSFER_BIT) &&
               s.makes_visible_to(VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR, VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR);
    }));
    destroy(encoder);
}

// A device that takes bitstream ranges in multiples of 256 bytes gets the
// largest such range of the buffer; a buffer smaller than one records nothing.
TEST_F(VideoEncodeTest, BitstreamRangesKeepTheDevicesAlignment) {
    mDevice->mVideo.minBitstreamBufferSizeAlignment = 256;
    Encoder encoder = make_encoder(64, 64, k40Mbps, 8, 64 * 64 * 3 / 2 + 100);
    ASSERT_NE(encoder.session, nullptr);
    const std::vector<uint8_t> picture = make_nv12(64, 64, 6);
    CommandRecorder recorder(mDevice);
    EXPECT_GT(encode(encoder, picture), 0u) << mLog->dump();
    ASSERT_EQ(recorder.encodes().size(), 1u);
    EXPECT_EQ(recorder.commands()[recorder.encodes()[0]].bitstreamRange, 6144u);

    GraphicsBuffer* tiny = create_buffer(mDevice, 200, 1, EBufferUsage::DeviceLocal, EBufferFlags::VideoBitstream, "tiny");
    cmdb_reset(mVideoCommands);
    cmdb_encode_video_frame(mVideoCommands, encoder.session, encoder.input, tiny);
    cmdb_close(mVideoCommands);
    EXPECT_EQ(recorder.encodes().size(), 1u);
    EXPECT_EQ(mLog->count_containing("holds no range of the 256 bytes the device encodes into"), 1u) << mLog->dump();
    EXPECT_EQ(get_video_encode_stats(encoder.session), 0u);
    destroy_buffer(tiny);
    destroy(encoder);
}

TEST_F(VideoEncodeTest, LowerBitrateGivesSmallerPictures) {
    uint64_t totals[2] = {};
    const uint32_t bitrates[2] = {k40Mbps, 300'000};
    for (int run = 0; run < 2; ++run) {
        Encoder encoder = make_encoder(128, 96, bitrates[run], 4);
        ASSERT_NE(encoder.session, nullptr);
        for (uint32_t i = 0; i < 6; ++i) totals[run] += encode(encoder, make_nv12(128, 96, i));
        destroy(encoder);
    }
    EXPECT_LT(totals[1] * 2, totals[0]);
}

// A GOP of 1 makes every picture an IDR picture, and those are references
// (nal_ref_idc not 0) with idr_pic_id differing from one to the next.
TEST_F(VideoEncodeTest, GopOfOneCodesReferenceIdrPictures) {
    Encoder encoder = make_encoder(64, 64, k40Mbps, 1);
    ASSERT_NE(encoder.session, nullptr);
    for (uint32_t i = 0; i < 3; ++i) encode(encoder, make_nv12(64, 64, i));
    destroy(encoder);
    const std::vector<NalUnit> units = split_annex_b(encoder.stream);
    SequenceParameterSet sps;
    PictureParameterSet pps;
    std::vector<uint32_t> idrPicIds;
    for (const NalUnit& unit : units) {
        if (unit.type == 7) sps = parse_sequence_parameter_set(unit.rbsp);
        if (unit.type == 8) pps = parse_picture_parameter_set(unit.rbsp);
        if (unit.type == 1) ADD_FAILURE() << "a non-IDR slice at GOP 1";
        if (unit.type != 5) continue;
        EXPECT_NE(unit.refIdc, 0u);
        idrPicIds.push_back(parse_slice_header(unit, sps, pps).idrPicId);
    }
    ASSERT_EQ(idrPicIds.size(), 3u);
    EXPECT_NE(idrPicIds[0], idrPicIds[1]);
    EXPECT_NE(idrPicIds[1], idrPicIds[2]);
    EXPECT_EQ(ffmpeg_decode(encoder.stream).messages, "");
}

TEST_F(VideoEncodeTest, LongGopStreamDecodes) {
    Encoder encoder = make_encoder(64, 64, k40Mbps, 40000);
    ASSERT_NE(encoder.session, nullptr);
    for (uint32_t i = 0; i < 4; ++i) encode(encoder, make_nv12(64, 64, i % 2));
    destroy(encoder);
    const DecodedStream decoded = ffmpeg_decode(encoder.stream);
    EXPECT_EQ(decoded.messages, "");
    EXPECT_EQ(decoded.nv12.size(), 4u * 64 * 64 * 3 / 2);
    EXPECT_EQ(ffprobe_picture_types(encoder.stream), (std::vector<std::string>{"I", "P", "P", "P"}));
}

TEST_F(VideoEncodeTest, FrameNumWrapsAtMaxFrameNum) {
    VideoSession session(nullptr, mDevice);
    session.mMaxFrameNum = 65536;
    EXPECT_EQ(vk_video_frame_num(&session, 65535), 65535u);
    EXPECT_EQ(vk_video_frame_num(&session, 65536), 0u);
    EXPECT_EQ(vk_video_frame_num(&session, 70000), 70000u - 65536u);
}

// A bitstream buffer too small for any coding of the picture: the encode
// reports the overflow, and the stats give 0 instead of a byte count.
TEST_F(VideoEncodeTest, TooSmallABitstreamBufferGivesNoBytes) {
    Encoder encoder = make_encoder(64, 64, k40Mbps, 8, 16);
    ASSERT_NE(encoder.session, nullptr);
    EXPECT_EQ(encode(encoder, make_nv12(64, 64, 1)), 0u);
    EXPECT_EQ(mLog->count("Vulkan API: The video encode did not complete (status -1000299000)."), 1u) << mLog->dump();
    const std::vector<VideoEmulationEncode> encodes = mEmulation.encodes();
    ASSERT_EQ(encodes.size(), 1u);
    EXPECT_EQ(encodes[0].qp, 51);
    EXPECT_EQ(encodes[0].status, VK_QUERY_RESULT_STATUS_INSUFFICIENT_BITSTREAM_BUFFER_RANGE_KHR);
    destroy(encoder);
}

// A picture smaller than the session would be read past its edges: nothing
// is recorded and no bytes are reported. A larger one is coded at the
// session's size.
TEST_F(VideoEncodeTest, InputsOfAnotherSize) {
    Encoder encoder = make_encoder(64, 64, k40Mbps, 8);
    ASSERT_NE(encoder.session, nullptr);
    EXPECT_GT(encode(encoder, make_nv12(64, 64, 1)), 0u);
    const float4 clear = {0.0f, 0.0f, 0.0f, 0.0f};
    const char* message = "Vulkan API: The provided image is not the right resolution for the video encoder.";

    Texture* small = create_texture(mDevice, ETextureType::Texture2D, 32, 64, 1, 1, false, EFormat::NV12, &clear, "small");
    std::swap(small, encoder.input);
    EXPECT_EQ(encode(encoder, make_nv12(32, 64, 2)), 0u);
    std::swap(small, encoder.input);
    EXPECT_EQ(mLog->count(message), 1u);
    EXPECT_EQ(mEmulation.encodes().size(), 1u);
    EXPECT_FALSE(is_next_video_frame_idr(encoder.session));

    Texture* large = create_texture(mDevice, ETextureType::Texture2D, 96, 80, 1, 1, false, EFormat::NV12, &clear, "large");
    GraphicsBuffer* largeUpload = create_buffer(mDevice, 96 * 80 * 3 / 2, 1, EBufferUsage::Upload, EBufferFlags::None, "large upload");
    std::swap(large, encoder.input);
    std::swap(largeUpload, encoder.upload);
    EXPECT_GT(encode(encoder, make_nv12(96, 80, 3)), 0u);
    std::swap(large, encoder.input);
    std::swap(largeUpload, encoder.upload);
    EXPECT_EQ(mLog->count(message), 2u);
    destroy_texture(small);
    destroy_texture(large);
    destroy_buffer(largeUpload);
    destroy(encoder);
    const DecodedStream decoded = ffmpeg_decode(encoder.stream);
    EXPECT_EQ(decoded.messages, "");
    EXPECT_EQ(decoded.nv12.size(), 2u * 64 * 64 * 3 / 2);
}

// A driver that offers rate control DEFAULT and DISABLED only (as Intel's Mesa
// driver does for H.264), with no maximum bitrate: the session keeps the
// driver's default, which a reset sets, sends no rate control of its own
// (neither at the reset nor after a bitrate change) and begins every coding
// scope without one.
class DefaultRateControlTest : public VideoEncodeTest {
protected:
    DefaultRateControlTest() { mEmulationControls = kVideoEmulationNoBitrateControl; }
};

TEST_F(DefaultRateControlTest, SessionsKeepTheDriversDefaultAndStillDecode) {
    EXPECT_EQ(mDevice->mVideo.rateControlMode, VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR);
    Encoder encoder = make_encoder(64, 64, k40Mbps, 8);
    ASSERT_NE(encoder.session, nullptr);
    EXPECT_EQ(mLog->count_containing("The device offers neither constant nor variable bitrate control"), 1u) << mLog->dump();
    const std::vector<uint8_t> pictures[2] = {make_nv12(64, 64, 1), make_nv12(64, 64, 2)};
    for (int i = 0; i < 4; ++i) {
        if (i == 2) {
            set_video_bitrate(encoder.session, 2'000'000);
            set_video_frame_rate(encoder.session, 25);
        }
        EXPECT_GT(encode(encoder, pictures[i % 2]), 0u) << "frame " << i << "\n" << mLog->dump();
    }
    destroy(encoder);
    const std::vector<VideoEmulationControl> controls = mEmulation.controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].flags, uint32_t(VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR));
    EXPECT_EQ(controls[0].rateControlMode, uint32_t(VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR));
    const DecodedStream decoded = ffmpeg_decode(encoder.stream);
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.messages, "");
    EXPECT_EQ(decoded.nv12.size(), size_t(64) * 64 * 3 / 2 * 4);
}

// A device without separate reference images (AMD's Mesa driver for H.264
// encode): both DPB pictures are layers of one image, every coding scope
// binds that image only, and each P picture still predicts from the one before.
class SharedReferenceImageTest : public VideoEncodeTest {
protected:
    SharedReferenceImageTest() { mEmulationControls = kVideoEmulationSharedReferenceImage; }
};

TEST_F(SharedReferenceImageTest, DpbPicturesAreLayersOfOneImageAndDecode) {
    EXPECT_FALSE(mDevice->mVideo.separateReferenceImages);
    Encoder encoder = make_encoder(96, 64, k40Mbps, 4);
    ASSERT_NE(encoder.session, nullptr);
    ASSERT_NE(encoder.session->mDpb[0], nullptr);
    EXPECT_EQ(encoder.session->mDpb[1], nullptr);
    EXPECT_EQ(encoder.session->mDpb[0]->mDepthOrLayers, 2u);
    const std::vector<uint8_t> pictures[2] = {make_nv12(96, 64, 1), make_nv12(96, 64, 2)};
    const int kFrames = 6;
    for (int i = 0; i < kFrames; ++i) EXPECT_GT(encode(encoder, pictures[i % 2]), 0u) << "frame " << i << "\n" << mLog->dump();
    destroy(encoder);
    const std::vector<VideoEmulationEncode> encodes = mEmulation.encodes();
    ASSERT_EQ(encodes.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(encodes[i].setupSlot, i % 2) << i;

    const DecodedStream decoded = ffmpeg_decode(encoder.stream);
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.messages, "");
    const size_t pictureBytes = size_t(96) * 64 * 3 / 2;
    ASSERT_EQ(decoded.nv12.size(), pictureBytes * kFrames);
    for (int i = 0; i < kFrames; ++i)
        EXPECT_GE(psnr(decoded.nv12.data() + i * pictureBytes, pictures[i % 2].data(), pictureBytes), 40.0) << "frame " << i;
}

}  // namespace
}  // namespace vorn::test
