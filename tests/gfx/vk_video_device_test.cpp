#include <gtest/gtest.h>

#include <string>

#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_video_device.h"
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

struct RateControlCase {
    const char* name;
    VkVideoEncodeRateControlModeFlagsKHR modes;
    uint32_t maxLayers;
    uint64_t maxBitrate;
    VkVideoEncodeRateControlModeFlagBitsKHR chosen;
};

class RateControlModeTest : public ::testing::TestWithParam<RateControlCase> {};

// Constant bitrate where offered, else variable, else the driver's default:
// a bitrate mode without a layer or a maximum bitrate cannot be used.
TEST_P(RateControlModeTest, ChosenFromTheCapabilities) {
    const RateControlCase& c = GetParam();
    EXPECT_EQ(vk_choose_rate_control_mode(c.modes, c.maxLayers, c.maxBitrate), c.chosen);
}

constexpr VkVideoEncodeRateControlModeFlagsKHR kDisabled = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DISABLED_BIT_KHR;
constexpr VkVideoEncodeRateControlModeFlagsKHR kCbr = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;
constexpr VkVideoEncodeRateControlModeFlagsKHR kVbr = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR;

INSTANTIATE_TEST_SUITE_P(
    Capabilities, RateControlModeTest,
    ::testing::Values(RateControlCase{"AllModes", kDisabled | kCbr | kVbr, 1, 1'000'000'000, VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR},
                      RateControlCase{"VariableOnly", kDisabled | kVbr, 1, 1'000'000'000, VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR},
                      RateControlCase{"DisabledOnly", kDisabled, 1, 0, VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR},
                      RateControlCase{"NothingReported", 0, 0, 0, VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR},
                      RateControlCase{"NoMaximumBitrate", kCbr | kVbr, 1, 0, VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR},
                      RateControlCase{"NoLayer", kCbr, 0, 1'000'000, VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR}),
    [](const ::testing::TestParamInfo<RateControlCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test
