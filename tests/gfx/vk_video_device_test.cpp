#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_texture.h"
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

VkVideoFormatPropertiesKHR listed(VkFormat format, VkImageUsageFlags usage, VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL) {
    VkVideoFormatPropertiesKHR properties = {VK_STRUCTURE_TYPE_VIDEO_FORMAT_PROPERTIES_KHR};
    properties.format = format;
    properties.imageType = VK_IMAGE_TYPE_2D;
    properties.imageTiling = tiling;
    properties.imageUsageFlags = usage;
    return properties;
}

// The session's picture format is the one its pictures are made in: NV12
// wherever the device lists it with every usage a picture has, refused where
// it lists it only without one of them or in another tiling.
TEST(PictureFormat, NV12WithEveryUsageOfAPictureWhereverItIsListed) {
    constexpr VkFormat kNv12 = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
    constexpr VkFormat kP010 = VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16;
    const VkImageUsageFlags picture = vk_texture_usage(kNv12, false, false);
    const VkImageUsageFlags withoutDpb = picture & ~VkImageUsageFlags(VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR);
    struct Case {
        const char* what;
        std::vector<VkVideoFormatPropertiesKHR> formats;
        VkFormat chosen;
    };
    const Case cases[] = {
        {"NV12 alone", {listed(kNv12, picture)}, kNv12},
        {"NV12 after another format", {listed(kP010, picture), listed(kNv12, picture)}, kNv12},
        {"another format only", {listed(kP010, picture)}, VK_FORMAT_UNDEFINED},
        {"NV12 without the DPB usage", {listed(kNv12, withoutDpb)}, VK_FORMAT_UNDEFINED},
        {"NV12 linear only", {listed(kNv12, picture, VK_IMAGE_TILING_LINEAR)}, VK_FORMAT_UNDEFINED},
        {"nothing", {}, VK_FORMAT_UNDEFINED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vk_choose_picture_format(c.formats.data(), uint32_t(c.formats.size()), picture), c.chosen) << c.what;
}

}  // namespace
}  // namespace vorn::test
