#include <gtest/gtest.h>

#include "gfx/vulkan/vk_device.h"
#include "tests/gfx/gpu_test.h"

namespace vorn::test {
namespace {

// Without the platform layer the driver here has no video encode: the device
// says so and video sessions are refused, with entry points that do nothing.
class VideoUnavailableTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (!HasFatalFailure() && has_device_capabilities(mDevice, EDeviceCapability::VideoEncode))
            GTEST_SKIP() << "the device has video encode";
    }
};

TEST_F(VideoUnavailableTest, SessionsAreRefusedCleanly) {
    EXPECT_EQ(get_queue(mDevice, ECommandBufferType::VideoEncode, 0), nullptr);
    EXPECT_EQ(create_video_session(mDevice, 64, 64, 1'000'000, 30, 8), nullptr);
    EXPECT_EQ(mLog->count("Vulkan API: The device has no video encode."), 1u);
    const VkVideoEncodeDevice& video = mDevice->mVideo;
    EXPECT_NE(video.createVideoSession, nullptr);
    EXPECT_NE(video.cmdEncodeVideo, nullptr);
    EXPECT_NE(video.getEncodedVideoSessionParameters, nullptr);
    // The profile is described all the same: buffers and images chain it.
    EXPECT_EQ(video.profileList.profileCount, 1u);
    EXPECT_EQ(video.profile.videoCodecOperation, VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR);
    EXPECT_EQ(video.h264Profile.stdProfileIdc, STD_VIDEO_H264_PROFILE_IDC_MAIN);
}

}  // namespace
}  // namespace vorn::test
