#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_texture.h"
#include "gfx/vulkan/vk_video_session.h"
#include "tests/gfx/video_test.h"
#include "tests/support/h264_stream.h"

namespace vorn::test {
namespace {

using VideoSessionTest = VideoTest;

TEST_F(VideoSessionTest, DeviceOffersVideoEncodeWithAQueueAndTheTwoPlaneFormat) {
    EXPECT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::VideoEncode | EDeviceCapability::VideoEncodeTransfer));
    EXPECT_EQ(get_queue_count(mDevice, ECommandBufferType::VideoEncode), 1u);
    EXPECT_NE(mDevice->mVideoFamily, mDevice->mGraphicsFamily);
    EXPECT_EQ(mDevice->mVideo.pictureFormat, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
    EXPECT_STREQ(mDevice->mVideo.stdHeaderVersion.extensionName, "VK_STD_vulkan_video_codec_h264_encode");
}

// The picture is filled on the graphics queue and read by the video queue,
// and coded bytes are copied on the video queue into buffers the graphics
// queue reads: created exclusive, their contents would be undefined to the
// second family.
TEST_F(VideoSessionTest, PicturesAndBuffersAreConcurrentAcrossTheGraphicsAndVideoFamilies) {
    mEmulation.clear_logs();
    const float4 clear = {0.0f, 0.0f, 0.0f, 0.0f};
    Texture* picture = create_texture(mDevice, ETextureType::Texture2D, 64, 64, 1, 1, false, EFormat::NV12, &clear, "picture");
    Texture* colour = create_texture(mDevice, ETextureType::Texture2D, 64, 64, 1, 1, false, EFormat::RGBA8_UNORM, &clear, "colour");
    GraphicsBuffer* buffers[] = {
        create_buffer(mDevice, 4096, 1, EBufferUsage::DeviceLocal, EBufferFlags::VideoBitstream, "bitstream"),
        create_buffer(mDevice, 4096, 1, EBufferUsage::DeviceLocal, EBufferFlags::Exportable, "bitstream copy"),
        create_buffer(mDevice, 4096, 1, EBufferUsage::DeviceLocal, EBufferFlags::None, "nv12"),
    };
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(colour, nullptr);
    const std::vector<VideoEmulationSharedResource> shared = mEmulation.shared_resources();
    const auto families_of = [&](uint64_t handle) {
        std::vector<uint32_t> families;
        for (const VideoEmulationSharedResource& r : shared)
            if (r.handle == handle) families.assign(r.families, r.families + r.familyCount);
        return families;
    };
    const std::vector<uint32_t> both = {mDevice->mGraphicsFamily, mDevice->mVideoFamily};
    EXPECT_EQ(families_of(uint64_t(picture->mImage)), both);
    for (size_t i = 0; i < std::size(buffers); ++i) {
        ASSERT_NE(buffers[i], nullptr) << i;
        EXPECT_EQ(families_of(uint64_t(buffers[i]->mBuffer)), both) << "buffer " << i;
        destroy_buffer(buffers[i]);
    }
    // Only the graphics queue ever touches other textures.
    EXPECT_TRUE(families_of(uint64_t(colour->mImage)).empty());
    destroy_texture(picture);
    destroy_texture(colour);
}

struct ParameterCase {
    uint32_t width, height, gop;
    uint32_t log2MaxFrameNumMinus4, log2MaxPocLsbMinus4;
    uint32_t widthMbsMinus1, heightMbsMinus1;
    uint32_t cropRight, cropBottom;
};

// The SPS and PPS as the session returns them, read back field by field.
TEST_F(VideoSessionTest, ParameterSetsCarryTheSessionsSizeAndGop) {
    const ParameterCase cases[] = {
        {1920, 1080, 60, 2, 3, 119, 67, 0, 4},
        {64, 64, 8, 0, 0, 3, 3, 0, 0},
        {66, 34, 3, 0, 0, 4, 2, 7, 7},
        {128, 96, 1, 0, 0, 7, 5, 0, 0},
        // A GOP past 2^15 pictures needs POC LSBs of 17 bits; both fields stop at 12.
        {128, 96, 40000, 12, 12, 7, 5, 0, 0},
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " GOP " + std::to_string(c.gop));
        VideoSession* session = create_video_session(mDevice, c.width, c.height, 1'000'000, 30, c.gop);
        ASSERT_NE(session, nullptr) << mLog->dump();
        uint32_t length = 0;
        const uint8_t* bytes = get_video_session_parameters(session, &length);
        const std::vector<NalUnit> units = split_annex_b(std::vector<uint8_t>(bytes, bytes + length));
        ASSERT_EQ(units.size(), 2u);
        ASSERT_EQ(units[0].type, 7u);
        ASSERT_EQ(units[1].type, 8u);
        const SequenceParameterSet sps = parse_sequence_parameter_set(units[0].rbsp);
        EXPECT_TRUE(sps.wellFormed);
        EXPECT_EQ(sps.profileIdc, 77u);
        EXPECT_EQ(sps.levelIdc, 41u);
        EXPECT_EQ(sps.log2MaxFrameNumMinus4, c.log2MaxFrameNumMinus4);
        EXPECT_EQ(sps.picOrderCntType, 0u);
        EXPECT_EQ(sps.log2MaxPicOrderCntLsbMinus4, c.log2MaxPocLsbMinus4);
        EXPECT_EQ(sps.maxNumRefFrames, 1u);
        EXPECT_EQ(sps.widthInMbsMinus1, c.widthMbsMinus1);
        EXPECT_EQ(sps.heightInMapUnitsMinus1, c.heightMbsMinus1);
        EXPECT_TRUE(sps.frameMbsOnly);
        EXPECT_TRUE(sps.direct8x8Inference);
        EXPECT_EQ(sps.frameCropping, c.cropRight != 0 || c.cropBottom != 0);
        EXPECT_EQ(sps.cropLeft, 0u);
        EXPECT_EQ(sps.cropTop, 0u);
        EXPECT_EQ(sps.cropRight, c.cropRight);
        EXPECT_EQ(sps.cropBottom, c.cropBottom);
        const PictureParameterSet pps = parse_picture_parameter_set(units[1].rbsp);
        EXPECT_TRUE(pps.wellFormed);
        EXPECT_TRUE(pps.entropyCodingMode);
        EXPECT_TRUE(pps.deblockingFilterControlPresent);
        EXPECT_EQ(pps.numRefIdxL0DefaultMinus1, 0u);
        EXPECT_EQ(pps.picInitQpMinus26, 0);
        EXPECT_EQ(pps.chromaQpIndexOffset, 0);
        destroy_video_session(session);
    }
}

// Parameter sets the driver fails to write are reported and none are given
// out, rather than their length in zeros.
TEST_F(VideoSessionTest, ParameterSetsTheDriverCannotWriteAreNone) {
    const PFN_vkGetEncodedVideoSessionParametersKHR get = mDevice->mVideo.getEncodedVideoSessionParameters;
    mDevice->mVideo.getEncodedVideoSessionParameters = [](VkDevice, const VkVideoEncodeSessionParametersGetInfoKHR*,
                                                          VkVideoEncodeSessionParametersFeedbackInfoKHR*, size_t* size,
                                                          void* data) {
        if (data == nullptr) *size = 32;
        return data == nullptr ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
    };
    VideoSession* session = create_video_session(mDevice, 64, 64, 1'000'000, 30, 8);
    mDevice->mVideo.getEncodedVideoSessionParameters = get;
    ASSERT_NE(session, nullptr);
    uint32_t length = 1;
    get_video_session_parameters(session, &length);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(mLog->count("Vulkan API: Failed to get the encoded video session parameters."), 1u) << mLog->dump();
    // The next fetch, after a coding control, gets them.
    vk_get_encoded_session_parameters(session);
    get_video_session_parameters(session, &length);
    EXPECT_GT(length, 0u);
    destroy_video_session(session);
}

TEST_F(VideoSessionTest, GopOfZeroIsRefused) {
    EXPECT_EQ(create_video_session(mDevice, 64, 64, 1'000'000, 30, 0), nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: gopSize must be at least 1."), 1u);
    EXPECT_EQ(mEmulation.stats().liveSessions, 0u);
}

// 4:2:0 pictures have even sides, and the device codes a range of sizes.
TEST_F(VideoSessionTest, UnusableSizesAreRefused) {
    const VkExtent2D min = mDevice->mVideo.minCodedExtent;
    const VkExtent2D max = mDevice->mVideo.maxCodedExtent;
    const std::pair<uint32_t, uint32_t> sizes[] = {{63, 64}, {64, 33}, {0, 64}, {64, 0}, {min.width - 2, 64}, {64, max.height + 2}};
    for (auto [width, height] : sizes) {
        mLog->clear();
        EXPECT_EQ(create_video_session(mDevice, width, height, 1'000'000, 30, 8), nullptr) << width << "x" << height;
        EXPECT_EQ(mLog->assertion_count(), 1u) << mLog->dump();
    }
    EXPECT_EQ(mEmulation.stats().liveSessions, 0u);
    EXPECT_EQ(get_texture_memory_usage(mDevice), 0u);
}

TEST_F(VideoSessionTest, SettersTakeEffectLazilyAndForcedIdrIsNext) {
    VideoSession* session = create_video_session(mDevice, 64, 64, 1'000'000, 30, 4);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(is_next_video_frame_idr(session));
    session->mGopPosition = 3;
    EXPECT_FALSE(is_next_video_frame_idr(session));
    force_video_idr_frame(session);
    EXPECT_TRUE(is_next_video_frame_idr(session));
    session->mRateControlDirty = false;
    set_video_bitrate(session, 5'000'000);
    EXPECT_TRUE(session->mRateControlDirty);
    EXPECT_EQ(session->mRateControl.layer.averageBitrate, 5'000'000u);
    EXPECT_EQ(session->mRateControl.layer.maxBitrate, 5'000'000u);
    session->mRateControlDirty = false;
    set_video_frame_rate(session, 25);
    EXPECT_TRUE(session->mRateControlDirty);
    EXPECT_EQ(session->mRateControl.layer.frameRateNumerator, 25u);
    EXPECT_EQ(session->mRateControl.layer.frameRateDenominator, 1u);
    destroy_video_session(session);
}

// Each P picture predicts from the picture before, in the other of two DPB
// slots: a device offering fewer slots or references gets no session.
TEST_F(VideoSessionTest, DevicesWithoutTwoSlotsAndOneReferenceAreRefused) {
    const VkVideoEncodeDevice saved = mDevice->mVideo;
    uint32_t VkVideoEncodeDevice::*limits[] = {&VkVideoEncodeDevice::maxDpbSlots, &VkVideoEncodeDevice::maxActiveReferencePictures,
                                               &VkVideoEncodeDevice::maxPReferences};
    for (uint32_t VkVideoEncodeDevice::*limit : limits) {
        mDevice->mVideo = saved;
        mDevice->mVideo.*limit = limit == &VkVideoEncodeDevice::maxDpbSlots ? 1 : 0;
        mLog->clear();
        EXPECT_EQ(create_video_session(mDevice, 64, 64, 1'000'000, 30, 8), nullptr);
        EXPECT_EQ(mLog->count_containing("the encoder needs 2, 1 and 1."), 1u) << mLog->dump();
    }
    mDevice->mVideo = saved;
    EXPECT_EQ(mEmulation.stats().liveSessions, 0u);
}

// Rate control needs bits a second: 0 is refused at creation and by the
// setter (which keeps the bitrate), and so is a frame rate of 0.
TEST_F(VideoSessionTest, BitrateAndFrameRateOfZeroAreRefused) {
    EXPECT_EQ(create_video_session(mDevice, 64, 64, 0, 30, 8), nullptr);
    EXPECT_EQ(create_video_session(mDevice, 64, 64, 1'000'000, 0, 8), nullptr);
    EXPECT_EQ(mLog->assertion_count(), 2u) << mLog->dump();
    EXPECT_EQ(mEmulation.stats().liveSessions, 0u);
    VideoSession* session = create_video_session(mDevice, 64, 64, 1'000'000, 30, 8);
    ASSERT_NE(session, nullptr);
    session->mRateControlDirty = false;
    mLog->clear();
    set_video_bitrate(session, 0);
    set_video_frame_rate(session, 0);
    EXPECT_EQ(mLog->count("Vulkan API: A bitrate of 0 bits a second is refused; the bitrate stays as it was."), 1u) << mLog->dump();
    EXPECT_EQ(mLog->count("Vulkan API: A frame rate of 0 frames a second is refused; the frame rate stays as it was."), 1u);
    EXPECT_FALSE(session->mRateControlDirty);
    EXPECT_EQ(session->mRateControl.layer.averageBitrate, 1'000'000u);
    EXPECT_EQ(session->mRateControl.layer.frameRateNumerator, 30u);
    destroy_video_session(session);
}

// A bitrate above the device's maximum is lowered to it, with one warning
// each time it is asked for, at creation and from the setter.
TEST_F(VideoSessionTest, BitrateAboveTheMaximumIsClampedWithAWarning) {
    const uint64_t max = mDevice->mVideo.maxBitrate;
    ASSERT_GT(max, 0u);
    ASSERT_LT(max, 0xFFFFFFFFu);
    const std::string warning = "A bitrate of " + std::to_string(max + 1) + " bits a second is above the device's maximum of " +
                                std::to_string(max) + "; the maximum is used.";
    VideoSession* session = create_video_session(mDevice, 64, 64, uint32_t(max + 1), 30, 8);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(mLog->count(warning), 1u) << mLog->dump();
    EXPECT_EQ(session->mRateControl.layer.averageBitrate, max);
    EXPECT_EQ(session->mRateControl.layer.maxBitrate, max);
    set_video_bitrate(session, 1'000'000);
    EXPECT_EQ(session->mRateControl.layer.maxBitrate, 1'000'000u);
    mLog->clear();
    set_video_bitrate(session, uint32_t(max + 1));
    EXPECT_EQ(mLog->count(warning), 1u) << mLog->dump();
    EXPECT_EQ(session->mRateControl.layer.averageBitrate, max);
    EXPECT_EQ(session->mRateControl.layer.maxBitrate, max);
    set_video_bitrate(session, uint32_t(max));
    EXPECT_EQ(mLog->count(warning), 1u);
    destroy_video_session(session);
}

// A video family that runs no transfers (as AMD's Mesa driver exposes it)
// still encodes; the device says its queue copies nothing.
class EncodeFamilyWithoutTransferTest : public VideoTest {
protected:
    EncodeFamilyWithoutTransferTest() { mEmulationControls = kVideoEmulationEncodeFamilyWithoutTransfer; }
};

TEST_F(EncodeFamilyWithoutTransferTest, TheDeviceSaysTheVideoQueueCopiesNothing) {
    EXPECT_TRUE(has_device_capabilities(mDevice, EDeviceCapability::VideoEncode));
    EXPECT_FALSE(has_device_capabilities(mDevice, EDeviceCapability::VideoEncodeTransfer));
    EXPECT_FALSE(mDevice->mVideoFamilyTransfers);
}

// A device that reads input pictures in blocks of 32 x 32 and reference
// pictures in blocks of 16 x 16 (Intel's Mesa driver): input pictures are to
// be made in whole input blocks, and the DPB pictures are made in whole
// access blocks, so no access reaches past an image.
class CoarseGranularityTest : public VideoTest {
protected:
    CoarseGranularityTest() { mEmulationControls = kVideoEmulationCoarseGranularity; }
};

TEST_F(CoarseGranularityTest, PicturesHoldWholeBlocks) {
    VideoSession* session = create_video_session(mDevice, 72, 40, 1'000'000, 30, 8);
    ASSERT_NE(session, nullptr);
    uint32_t width = 0, height = 0;
    get_video_input_size(session, &width, &height);
    EXPECT_EQ(width, 96u);
    EXPECT_EQ(height, 64u);
    for (Texture* picture : session->mDpb) {
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->mWidth, 80u);
        EXPECT_EQ(picture->mHeight, 48u);
    }
    destroy_video_session(session);
}

// The format query finding nothing leaves a device without video encode,
// rather than one reading a format that is not there.
TEST_F(VideoSessionTest, NoFormatLeavesTheDeviceWithoutVideoEncode) {
    mEmulation.set_controls(kVideoEmulationNoFormats);
    GraphicsDevice* device = create_device(EDeviceSelection::BestDevice, 0);
    mEmulation.set_controls(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(mLog->count("Video Encoder Extension: No compatible configs."), 1u);
    EXPECT_FALSE(has_device_capabilities(device, EDeviceCapability::VideoEncode));
    EXPECT_EQ(create_video_session(device, 64, 64, 1'000'000, 30, 8), nullptr);
    destroy_device(device);
}

}  // namespace
}  // namespace vorn::test
