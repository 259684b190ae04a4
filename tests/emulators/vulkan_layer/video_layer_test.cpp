#include <gtest/gtest.h>

#include <vk_video/vulkan_video_codec_h264std.h>
#include <vk_video/vulkan_video_codec_h264std_encode.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/emulators/vulkan_layer/layer_instance.h"
#include "tests/support/video_emulation.h"

namespace vorn::test {
namespace {

const std::vector<const char*> kVideoExtensions = {VK_KHR_VIDEO_QUEUE_EXTENSION_NAME, VK_KHR_VIDEO_ENCODE_QUEUE_EXTENSION_NAME,
                                                   VK_KHR_VIDEO_ENCODE_H264_EXTENSION_NAME};

bool driver_has_video() {
    LayerInstance plain(false);
    return plain.physicalDevice != VK_NULL_HANDLE && count_of(plain.device_extensions(), VK_KHR_VIDEO_QUEUE_EXTENSION_NAME) > 0;
}

template <class Fn>
Fn instance_function(VkInstance instance, const char* name) {
    return reinterpret_cast<Fn>(vkGetInstanceProcAddr(instance, name));
}

template <class Fn>
Fn device_function(VkDevice device, const char* name) {
    return reinterpret_cast<Fn>(vkGetDeviceProcAddr(device, name));
}

// A profile chain that stays where it was made.
struct Profile {
    VkVideoEncodeH264ProfileInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR};
    VkVideoProfileInfoKHR profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR};
    VkVideoProfileListInfoKHR list = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR};

    Profile() {
        h264.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
        profile.pNext = &h264;
        profile.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
        profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
        profile.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
        profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
        list.profileCount = 1;
        list.pProfiles = &profile;
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
};

// The capabilities of a profile with the encode and H.264 records chained.
struct Capabilities {
    VkVideoEncodeH264CapabilitiesKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_CAPABILITIES_KHR};
    VkVideoEncodeCapabilitiesKHR encode = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_CAPABILITIES_KHR, &h264};
    VkVideoCapabilitiesKHR video = {VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR, &encode};

    Capabilities() = default;
    Capabilities(const Capabilities&) = delete;
    Capabilities& operator=(const Capabilities&) = delete;
};

// A command pool of the family with one primary command buffer from it.
VkResult make_command_buffer(VkDevice device, uint32_t family, VkCommandPool* pool, VkCommandBuffer* commandBuffer) {
    VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.queueFamilyIndex = family;
    const VkResult created = vkCreateCommandPool(device, &poolInfo, nullptr, pool);
    if (created != VK_SUCCESS) return created;
    VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = *pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    return vkAllocateCommandBuffers(device, &allocateInfo, commandBuffer);
}

// A 64x64 session of the profile with two DPB slots.
VkVideoSessionCreateInfoKHR session_info(const Profile& profile, uint32_t family) {
    static const VkExtensionProperties kHeader = {VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME,
                                                  VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_SPEC_VERSION};
    VkVideoSessionCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR};
    info.queueFamilyIndex = family;
    info.pVideoProfile = &profile.profile;
    info.pictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
    info.referencePictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
    info.maxCodedExtent = {64, 64};
    info.maxDpbSlots = 2;
    info.maxActiveReferencePictures = 1;
    info.pStdHeaderVersion = &kHeader;
    return info;
}

class VideoLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (driver_has_video()) GTEST_SKIP() << "the driver has video encode itself";
        ASSERT_TRUE(mEmulation.loaded()) << VORN_VULKAN_LAYER_LIBRARY;
        mEmulation.set_controls(0);
        ASSERT_EQ(mInstance.createResult, VK_SUCCESS);
        ASSERT_NE(mInstance.physicalDevice, VK_NULL_HANDLE);
        vkGetPhysicalDeviceQueueFamilyProperties(mInstance.physicalDevice, &mFamilyCount, nullptr);
        mVideoFamily = mFamilyCount - 1;
    }
    void TearDown() override {
        if (mEmulation.loaded()) mEmulation.expect_nothing_live();
    }

    VkResult query_capabilities(const Profile& profile, Capabilities* out) const {
        auto getCapabilities = instance_function<PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR>(
            mInstance.instance, "vkGetPhysicalDeviceVideoCapabilitiesKHR");
        return getCapabilities(mInstance.physicalDevice, &profile.profile, &out->video);
    }
    VkDevice create_video_device() {
        VkDevice device = VK_NULL_HANDLE;
        EXPECT_EQ(mInstance.create_device(kVideoExtensions, &device, {0, mVideoFamily}), VK_SUCCESS);
        return device;
    }

    VideoEmulation mEmulation{VORN_VULKAN_LAYER_LIBRARY};
    LayerInstance mInstance{true};
    uint32_t mFamilyCount = 0;
    uint32_t mVideoFamily = 0;
};

TEST_F(VideoLayerTest, ReportsTheExtensionsAndAnEncodeQueueFamily) {
    const std::vector<std::string> names = mInstance.device_extensions();
    for (const char* name : kVideoExtensions) EXPECT_EQ(count_of(names, name), 1u) << name;

    LayerInstance plain(false);
    uint32_t driverCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(plain.physicalDevice, &driverCount, nullptr);
    EXPECT_EQ(mFamilyCount, driverCount + 1);
    // As many as fit, and the count of those written.
    std::vector<VkQueueFamilyProperties> families(mFamilyCount);
    uint32_t count = mFamilyCount - 1;
    vkGetPhysicalDeviceQueueFamilyProperties(mInstance.physicalDevice, &count, families.data());
    EXPECT_EQ(count, mFamilyCount - 1);
    count = mFamilyCount;
    vkGetPhysicalDeviceQueueFamilyProperties(mInstance.physicalDevice, &count, families.data());
    EXPECT_EQ(families[mVideoFamily].queueFlags, VkQueueFlags(VK_QUEUE_VIDEO_ENCODE_BIT_KHR | VK_QUEUE_TRANSFER_BIT));
    EXPECT_EQ(families[mVideoFamily].queueCount, 1u);

    std::vector<VkQueueFamilyVideoPropertiesKHR> video(mFamilyCount, {VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR});
    std::vector<VkQueueFamilyQueryResultStatusPropertiesKHR> status(mFamilyCount,
                                                                    {VK_STRUCTURE_TYPE_QUEUE_FAMILY_QUERY_RESULT_STATUS_PROPERTIES_KHR});
    std::vector<VkQueueFamilyProperties2> families2(mFamilyCount, {VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2});
    for (uint32_t i = 0; i < mFamilyCount; ++i) {
        video[i].pNext = &status[i];
        families2[i].pNext = &video[i];
    }
    vkGetPhysicalDeviceQueueFamilyProperties2(mInstance.physicalDevice, &count, families2.data());
    ASSERT_EQ(count, mFamilyCount);
    for (uint32_t i = 0; i < mFamilyCount; ++i) {
        const bool emulated = i == mVideoFamily;
        EXPECT_EQ(families2[i].pNext, &video[i]);
        const VkVideoCodecOperationFlagsKHR operations = emulated ? VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR : 0;
        EXPECT_EQ(video[i].videoCodecOperations, operations) << i;
        EXPECT_EQ(status[i].queryResultStatusSupport, emulated ? VK_TRUE : VK_FALSE) << i;
        EXPECT_EQ(families2[i].queueFamilyProperties.queueFlags, families[i].queueFlags) << i;
    }
}

TEST_F(VideoLayerTest, CapabilitiesAndFormatOfTheMainProfile) {
    Profile profile;
    Capabilities caps;
    ASSERT_EQ(query_capabilities(profile, &caps), VK_SUCCESS);
    EXPECT_NE(caps.video.flags & VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR, 0u);
    EXPECT_LE(caps.video.minCodedExtent.width, 64u);
    EXPECT_GE(caps.video.maxCodedExtent.width, 1920u);
    EXPECT_GE(caps.video.maxCodedExtent.height, 1080u);
    EXPECT_GE(caps.video.maxDpbSlots, 2u);
    EXPECT_EQ(caps.video.maxActiveReferencePictures, 1u);
    EXPECT_STREQ(caps.video.stdHeaderVersion.extensionName, VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME);
    EXPECT_NE(caps.encode.rateControlModes & VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR, 0u);
    EXPECT_NE(caps.encode.supportedEncodeFeedbackFlags & VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR, 0u);
    EXPECT_EQ(caps.h264.maxPPictureL0ReferenceCount, 1u);
    EXPECT_EQ(caps.h264.maxSliceCount, 1u);
    EXPECT_NE(caps.h264.stdSyntaxFlags & VK_VIDEO_ENCODE_H264_STD_ENTROPY_CODING_MODE_FLAG_SET_BIT_KHR, 0u);

    auto getFormats = instance_function<PFN_vkGetPhysicalDeviceVideoFormatPropertiesKHR>(
        mInstance.instance, "vkGetPhysicalDeviceVideoFormatPropertiesKHR");
    VkPhysicalDeviceVideoFormatInfoKHR info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VIDEO_FORMAT_INFO_KHR, &profile.list};
    info.imageUsage = VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR;
    uint32_t count = 0;
    ASSERT_EQ(getFormats(mInstance.physicalDevice, &info, &count, nullptr), VK_SUCCESS);
    ASSERT_EQ(count, 1u);
    VkVideoFormatPropertiesKHR format = {VK_STRUCTURE_TYPE_VIDEO_FORMAT_PROPERTIES_KHR};
    count = 0;
    EXPECT_EQ(getFormats(mInstance.physicalDevice, &info, &count, &format), VK_INCOMPLETE);
    EXPECT_EQ(count, 0u);
    count = 1;
    ASSERT_EQ(getFormats(mInstance.physicalDevice, &info, &count, &format), VK_SUCCESS);
    EXPECT_EQ(format.format, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
    EXPECT_EQ(format.imageTiling, VK_IMAGE_TILING_OPTIMAL);
    EXPECT_EQ(format.imageType, VK_IMAGE_TYPE_2D);
    EXPECT_NE(format.imageUsageFlags & VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR, 0u);

    // The setting only the layer reads: the query then finds nothing.
    mEmulation.set_controls(kVideoEmulationNoFormats);
    count = 5;
    EXPECT_EQ(getFormats(mInstance.physicalDevice, &info, &count, nullptr), VK_SUCCESS);
    EXPECT_EQ(count, 0u);
    mEmulation.set_controls(0);

    info.imageUsage = VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR;
    EXPECT_EQ(getFormats(mInstance.physicalDevice, &info, &count, nullptr), VK_ERROR_IMAGE_USAGE_NOT_SUPPORTED_KHR);
}

struct ShapeCase {
    const char* name;
    uint32_t controls;
    VkQueueFlags familyFlags;
    VkVideoCapabilityFlagsKHR capabilityFlags;
    VkVideoEncodeRateControlModeFlagsKHR rateControlModes;
    uint64_t maxBitrate;
    VkExtent2D inputGranularity;
    VkExtent2D pictureAccessGranularity;
};

class VideoLayerShapeTest : public VideoLayerTest, public ::testing::WithParamInterface<ShapeCase> {};

// The settings make the layer answer as the drivers it stands in for do.
TEST_P(VideoLayerShapeTest, CapabilitiesAndFamilyFollowTheShape) {
    const ShapeCase& c = GetParam();
    mEmulation.set_controls(c.controls);
    std::vector<VkQueueFamilyProperties> families(mFamilyCount);
    uint32_t count = mFamilyCount;
    vkGetPhysicalDeviceQueueFamilyProperties(mInstance.physicalDevice, &count, families.data());
    EXPECT_EQ(families[mVideoFamily].queueFlags, c.familyFlags);

    Profile profile;
    Capabilities caps;
    ASSERT_EQ(query_capabilities(profile, &caps), VK_SUCCESS);
    EXPECT_EQ(caps.video.flags, c.capabilityFlags);
    EXPECT_EQ(caps.video.pictureAccessGranularity.width, c.pictureAccessGranularity.width);
    EXPECT_EQ(caps.video.pictureAccessGranularity.height, c.pictureAccessGranularity.height);
    EXPECT_EQ(caps.encode.rateControlModes, c.rateControlModes);
    EXPECT_EQ(caps.encode.maxBitrate, c.maxBitrate);
    EXPECT_EQ(caps.encode.encodeInputPictureGranularity.width, c.inputGranularity.width);
    EXPECT_EQ(caps.encode.encodeInputPictureGranularity.height, c.inputGranularity.height);
    mEmulation.set_controls(0);
}

constexpr VkVideoEncodeRateControlModeFlagsKHR kOwnModes =
    VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DISABLED_BIT_KHR | VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;

INSTANTIATE_TEST_SUITE_P(
    Shapes, VideoLayerShapeTest,
    ::testing::Values(ShapeCase{"Own", 0, VK_QUEUE_VIDEO_ENCODE_BIT_KHR | VK_QUEUE_TRANSFER_BIT,
                                VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR, kOwnModes, 200'000'000, {1, 1}, {1, 1}},
                      ShapeCase{"Intel", kVideoEmulationIntelShape, VK_QUEUE_VIDEO_ENCODE_BIT_KHR | VK_QUEUE_TRANSFER_BIT,
                                VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR, VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DISABLED_BIT_KHR,
                                0, {32, 32}, {16, 16}},
                      ShapeCase{"Amd", kVideoEmulationAmdShape, VK_QUEUE_VIDEO_ENCODE_BIT_KHR, 0, kOwnModes, 200'000'000, {1, 1},
                                {1, 1}}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// In AMD's shape the encode family runs no transfers: a copy recorded for it
// is reported (and still reaches the driver, whose family 0 stands for it).
TEST_F(VideoLayerTest, ACopyRecordedForAFamilyWithoutTransfersIsReported) {
    mEmulation.set_controls(kVideoEmulationEncodeFamilyWithoutTransfer);
    mEmulation.clear_logs();
    VkDevice device = create_video_device();
    ASSERT_NE(device, VK_NULL_HANDLE);
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    ASSERT_EQ(make_command_buffer(device, mVideoFamily, &pool, &commandBuffer), VK_SUCCESS);
    VkBufferCreateInfo bufferInfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bufferInfo.size = 256;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(device, &bufferInfo, nullptr, &buffer), VK_SUCCESS);
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    VkMemoryAllocateInfo allocation = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocation.allocationSize = requirements.size;
    while ((requirements.memoryTypeBits & (1u << allocation.memoryTypeIndex)) == 0) ++allocation.memoryTypeIndex;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateMemory(device, &allocation, nullptr, &memory), VK_SUCCESS);
    ASSERT_EQ(vkBindBufferMemory(device, buffer, memory, 0), VK_SUCCESS);
    VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    ASSERT_EQ(vkBeginCommandBuffer(commandBuffer, &begin), VK_SUCCESS);
    const VkBufferCopy region = {0, 128, 128};
    vkCmdCopyBuffer(commandBuffer, buffer, buffer, 1, &region);
    EXPECT_EQ(mEmulation.stats().usageErrors, 1u);
    // A barrier naming the transfer stage the family does not have is reported too.
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 0, nullptr);
    EXPECT_EQ(mEmulation.stats().usageErrors, 2u);
    ASSERT_EQ(vkEndCommandBuffer(commandBuffer), VK_SUCCESS);
    vkDestroyBuffer(device, buffer, nullptr);
    vkFreeMemory(device, memory, nullptr);
    vkDestroyCommandPool(device, pool, nullptr);
    vkDestroyDevice(device, nullptr);
    mEmulation.set_controls(0);
    mEmulation.clear_logs();
}

TEST_F(VideoLayerTest, UnsupportedProfilesAreRefused) {
    VkDevice device = create_video_device();
    ASSERT_NE(device, VK_NULL_HANDLE);
    auto createSession = device_function<PFN_vkCreateVideoSessionKHR>(device, "vkCreateVideoSessionKHR");
    struct Case {
        const char* name;
        VkVideoCodecOperationFlagBitsKHR operation;
        VkVideoComponentBitDepthFlagsKHR depth;
        StdVideoH264ProfileIdc idc;
        VkResult expected;
    };
    const Case cases[] = {
        {"decode", VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR, VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR,
         STD_VIDEO_H264_PROFILE_IDC_MAIN, VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR},
        {"10-bit", VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR, VK_VIDEO_COMPONENT_BIT_DEPTH_10_BIT_KHR,
         STD_VIDEO_H264_PROFILE_IDC_MAIN, VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR},
        {"baseline", VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR, VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR,
         STD_VIDEO_H264_PROFILE_IDC_BASELINE, VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR},
        {"high", VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR, VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR,
         STD_VIDEO_H264_PROFILE_IDC_HIGH, VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile;
        profile.profile.videoCodecOperation = c.operation;
        profile.profile.lumaBitDepth = c.depth;
        profile.profile.chromaBitDepth = c.depth;
        profile.h264.stdProfileIdc = c.idc;
        Capabilities caps;
        EXPECT_EQ(query_capabilities(profile, &caps), c.expected);

        const VkVideoSessionCreateInfoKHR info = session_info(profile, mVideoFamily);
        VkVideoSessionKHR session = VK_NULL_HANDLE;
        EXPECT_EQ(createSession(device, &info, nullptr, &session), c.expected);
    }
    vkDestroyDevice(device, nullptr);
}

// Sessions are made only for what the emulation reported it can do.
TEST_F(VideoLayerTest, SessionRequestsBeyondTheCapabilitiesAreRefused) {
    VkDevice device = create_video_device();
    ASSERT_NE(device, VK_NULL_HANDLE);
    auto createSession = device_function<PFN_vkCreateVideoSessionKHR>(device, "vkCreateVideoSessionKHR");
    Profile profile;
    const VkExtensionProperties newer = {VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME,
                                         VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_SPEC_VERSION + 1};
    struct Case {
        const char* name;
        void (*change)(VkVideoSessionCreateInfoKHR&, const VkExtensionProperties*);
        VkResult expected;
    };
    const Case cases[] = {
        {"graphics family", [](VkVideoSessionCreateInfoKHR& i, const VkExtensionProperties*) { i.queueFamilyIndex = 0; },
         VK_ERROR_INITIALIZATION_FAILED},
        {"newer std header", [](VkVideoSessionCreateInfoKHR& i, const VkExtensionProperties* h) { i.pStdHeaderVersion = h; },
         VK_ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR},
        {"too large", [](VkVideoSessionCreateInfoKHR& i, const VkExtensionProperties*) { i.maxCodedExtent = {8192, 64}; },
         VK_ERROR_INITIALIZATION_FAILED},
        {"other format",
         [](VkVideoSessionCreateInfoKHR& i, const VkExtensionProperties*) { i.pictureFormat = VK_FORMAT_R8G8B8A8_UNORM; },
         VK_ERROR_FORMAT_NOT_SUPPORTED},
        {"two references", [](VkVideoSessionCreateInfoKHR& i, const VkExtensionProperties*) { i.maxActiveReferencePictures = 2; },
         VK_ERROR_INITIALIZATION_FAILED},
    };
    for (const Case& c : cases) {
        VkVideoSessionCreateInfoKHR info = session_info(profile, mVideoFamily);
        c.change(info, &newer);
        VkVideoSessionKHR session = VK_NULL_HANDLE;
        EXPECT_EQ(createSession(device, &info, nullptr, &session), c.expected) << c.name;
    }
    vkDestroyDevice(device, nullptr);
}

TEST_F(VideoLayerTest, AllFourteenEntryPointsReachTheLayer) {
    for (const char* name : {"vkGetPhysicalDeviceVideoFormatPropertiesKHR", "vkGetPhysicalDeviceVideoCapabilitiesKHR"})
        EXPECT_NE(vkGetInstanceProcAddr(mInstance.instance, name), nullptr) << name;
    const char* deviceNames[] = {"vkCreateVideoSessionKHR",           "vkDestroyVideoSessionKHR",
                                 "vkCreateVideoSessionParametersKHR", "vkDestroyVideoSessionParametersKHR",
                                 "vkUpdateVideoSessionParametersKHR", "vkGetVideoSessionMemoryRequirementsKHR",
                                 "vkBindVideoSessionMemoryKHR",       "vkCmdBeginVideoCodingKHR",
                                 "vkCmdControlVideoCodingKHR",        "vkCmdEncodeVideoKHR",
                                 "vkCmdEndVideoCodingKHR",            "vkGetEncodedVideoSessionParametersKHR"};
    VkDevice device = create_video_device();
    ASSERT_NE(device, VK_NULL_HANDLE);
    for (const char* name : deviceNames) EXPECT_NE(vkGetDeviceProcAddr(device, name), nullptr) << name;
    vkDestroyDevice(device, nullptr);

    // A device that did not enable them gets none.
    ASSERT_EQ(mInstance.create_device({}, &device), VK_SUCCESS);
    for (const char* name : deviceNames) EXPECT_EQ(vkGetDeviceProcAddr(device, name), nullptr) << name;
    vkDestroyDevice(device, nullptr);
}

// The objects of one encode: pictures with their views, a bitstream buffer,
// a session with its memory and parameters, and a feedback query pool.
class VideoObjects {
public:
    VideoObjects(VkDevice device, VkPhysicalDevice physicalDevice, uint32_t family) : mDevice(device) {
        vkGetPhysicalDeviceMemoryProperties(physicalDevice, &mMemory);
        for (int i = 0; i < 2; ++i) create_picture(&pictures[i], &pictureMemory[i], &views[i]);
        VkBufferCreateInfo buffer = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &mProfile.list};
        buffer.size = 64 * 64 * 3 / 2;
        buffer.usage = VK_BUFFER_USAGE_VIDEO_ENCODE_DST_BIT_KHR;
        EXPECT_EQ(vkCreateBuffer(device, &buffer, nullptr, &bitstream), VK_SUCCESS);
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(device, bitstream, &requirements);
        bitstreamMemory = allocate(requirements);
        EXPECT_EQ(vkBindBufferMemory(device, bitstream, bitstreamMemory, 0), VK_SUCCESS);

        const VkVideoSessionCreateInfoKHR info = session_info(mProfile, family);
        EXPECT_EQ(fn<PFN_vkCreateVideoSessionKHR>("vkCreateVideoSessionKHR")(device, &info, nullptr, &session), VK_SUCCESS);

        auto getRequirements = fn<PFN_vkGetVideoSessionMemoryRequirementsKHR>("vkGetVideoSessionMemoryRequirementsKHR");
        uint32_t count = 0;
        EXPECT_EQ(getRequirements(device, session, &count, nullptr), VK_SUCCESS);
        EXPECT_EQ(count, 1u);
        VkVideoSessionMemoryRequirementsKHR sessionRequirements = {VK_STRUCTURE_TYPE_VIDEO_SESSION_MEMORY_REQUIREMENTS_KHR};
        uint32_t none = 0;
        EXPECT_EQ(getRequirements(device, session, &none, &sessionRequirements), VK_INCOMPLETE);
        EXPECT_EQ(getRequirements(device, session, &count, &sessionRequirements), VK_SUCCESS);
        sessionMemory = allocate(sessionRequirements.memoryRequirements);
        VkBindVideoSessionMemoryInfoKHR bind = {VK_STRUCTURE_TYPE_BIND_VIDEO_SESSION_MEMORY_INFO_KHR};
        bind.memoryBindIndex = sessionRequirements.memoryBindIndex;
        bind.memory = sessionMemory;
        bind.memorySize = sessionRequirements.memoryRequirements.size;
        EXPECT_EQ(fn<PFN_vkBindVideoSessionMemoryKHR>("vkBindVideoSessionMemoryKHR")(device, session, 1, &bind), VK_SUCCESS);

        sps.flags.frame_mbs_only_flag = 1;
        sps.flags.direct_8x8_inference_flag = 1;
        sps.profile_idc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
        sps.level_idc = STD_VIDEO_H264_LEVEL_IDC_4_1;
        sps.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
        sps.max_num_ref_frames = 1;
        sps.pic_width_in_mbs_minus1 = 3;
        sps.pic_height_in_map_units_minus1 = 3;
        pps.flags.entropy_coding_mode_flag = 1;
        pps.flags.deblocking_filter_control_present_flag = 1;
        VkVideoEncodeH264SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
        add.stdSPSCount = 1;
        add.pStdSPSs = &sps;
        add.stdPPSCount = 1;
        add.pStdPPSs = &pps;
        VkVideoEncodeH264SessionParametersCreateInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
        h264.maxStdSPSCount = 1;
        h264.maxStdPPSCount = 1;
        h264.pParametersAddInfo = &add;
        VkVideoSessionParametersCreateInfoKHR parametersInfo = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};
        parametersInfo.videoSession = session;
        EXPECT_EQ(fn<PFN_vkCreateVideoSessionParametersKHR>("vkCreateVideoSessionParametersKHR")(device, &parametersInfo, nullptr,
                                                                                                &parameters),
                  VK_SUCCESS);

        VkQueryPoolVideoEncodeFeedbackCreateInfoKHR feedback = {VK_STRUCTURE_TYPE_QUERY_POOL_VIDEO_ENCODE_FEEDBACK_CREATE_INFO_KHR,
                                                                &mProfile.profile};
        feedback.encodeFeedbackFlags = VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR;
        VkQueryPoolCreateInfo pool = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, &feedback};
        pool.queryType = VK_QUERY_TYPE_VIDEO_ENCODE_FEEDBACK_KHR;
        pool.queryCount = 1;
        EXPECT_EQ(vkCreateQueryPool(device, &pool, nullptr, &queries), VK_SUCCESS);
    }

    template <class Fn>
    Fn fn(const char* name) const {
        return device_function<Fn>(mDevice, name);
    }

    // Records an IDR encode of picture 0 into picture 1's slot.
    void record_encode(VkCommandBuffer commandBuffer) {
        VkImageMemoryBarrier barriers[2] = {};
        for (int i = 0; i < 2; ++i) {
            barriers[i] = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            barriers[i].dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            barriers[i].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barriers[i].newLayout = i == 0 ? VK_IMAGE_LAYOUT_VIDEO_ENCODE_SRC_KHR : VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR;
            barriers[i].srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barriers[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barriers[i].image = pictures[i];
            barriers[i].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        }
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                             nullptr, 2, barriers);
        vkCmdResetQueryPool(commandBuffer, queries, 0, 1);

        VkVideoPictureResourceInfoKHR resources[2];
        for (int i = 0; i < 2; ++i) resources[i] = {VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR, nullptr, {0, 0}, {64, 64}, 0, views[i]};
        VkVideoReferenceSlotInfoKHR setup = {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR, nullptr, -1, &resources[1]};
        VkVideoBeginCodingInfoKHR begin = {VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR};
        begin.videoSession = session;
        begin.videoSessionParameters = parameters;
        begin.referenceSlotCount = 1;
        begin.pReferenceSlots = &setup;
        fn<PFN_vkCmdBeginVideoCodingKHR>("vkCmdBeginVideoCodingKHR")(commandBuffer, &begin);
        VkVideoCodingControlInfoKHR control = {VK_STRUCTURE_TYPE_VIDEO_CODING_CONTROL_INFO_KHR};
        control.flags = VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR;
        fn<PFN_vkCmdControlVideoCodingKHR>("vkCmdControlVideoCodingKHR")(commandBuffer, &control);
        vkCmdBeginQuery(commandBuffer, queries, 0, 0);

        StdVideoEncodeH264SliceHeader slice = {};
        slice.slice_type = STD_VIDEO_H264_SLICE_TYPE_I;
        VkVideoEncodeH264NaluSliceInfoKHR nalu = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_NALU_SLICE_INFO_KHR};
        nalu.pStdSliceHeader = &slice;
        StdVideoEncodeH264PictureInfo picture = {};
        picture.flags.IdrPicFlag = 1;
        picture.flags.is_reference = 1;
        picture.primary_pic_type = STD_VIDEO_H264_PICTURE_TYPE_IDR;
        VkVideoEncodeH264PictureInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PICTURE_INFO_KHR};
        h264.naluSliceEntryCount = 1;
        h264.pNaluSliceEntries = &nalu;
        h264.pStdPictureInfo = &picture;
        StdVideoEncodeH264ReferenceInfo reference = {};
        reference.primary_pic_type = STD_VIDEO_H264_PICTURE_TYPE_IDR;
        VkVideoEncodeH264DpbSlotInfoKHR slotInfo = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_DPB_SLOT_INFO_KHR, nullptr, &reference};
        VkVideoReferenceSlotInfoKHR setupSlot = {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR, &slotInfo, 0, &resources[1]};
        VkVideoEncodeInfoKHR encode = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_INFO_KHR, &h264};
        encode.dstBuffer = bitstream;
        encode.dstBufferRange = 64 * 64 * 3 / 2;
        encode.srcPictureResource = resources[0];
        encode.pSetupReferenceSlot = &setupSlot;
        fn<PFN_vkCmdEncodeVideoKHR>("vkCmdEncodeVideoKHR")(commandBuffer, &encode);
        vkCmdEndQuery(commandBuffer, queries, 0);
        VkVideoEndCodingInfoKHR end = {VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR};
        fn<PFN_vkCmdEndVideoCodingKHR>("vkCmdEndVideoCodingKHR")(commandBuffer, &end);
    }

    // The driver objects the application made; the layer's own are left to the device.
    void release_driver_objects() {
        for (int i = 0; i < 2; ++i) {
            vkDestroyImage(mDevice, pictures[i], nullptr);
            vkFreeMemory(mDevice, pictureMemory[i], nullptr);
        }
        vkDestroyBuffer(mDevice, bitstream, nullptr);
        vkFreeMemory(mDevice, bitstreamMemory, nullptr);
        vkFreeMemory(mDevice, sessionMemory, nullptr);
    }

    void release_layer_objects() {
        vkDestroyQueryPool(mDevice, queries, nullptr);
        fn<PFN_vkDestroyVideoSessionParametersKHR>("vkDestroyVideoSessionParametersKHR")(mDevice, parameters, nullptr);
        fn<PFN_vkDestroyVideoSessionKHR>("vkDestroyVideoSessionKHR")(mDevice, session, nullptr);
        for (VkImageView view : views) vkDestroyImageView(mDevice, view, nullptr);
    }

    VkImage pictures[2] = {};
    VkDeviceMemory pictureMemory[2] = {};
    VkImageView views[2] = {};
    VkBuffer bitstream = VK_NULL_HANDLE;
    VkDeviceMemory bitstreamMemory = VK_NULL_HANDLE;
    VkVideoSessionKHR session = VK_NULL_HANDLE;
    VkDeviceMemory sessionMemory = VK_NULL_HANDLE;
    VkVideoSessionParametersKHR parameters = VK_NULL_HANDLE;
    VkQueryPool queries = VK_NULL_HANDLE;
    StdVideoH264SequenceParameterSet sps = {};
    StdVideoH264PictureParameterSet pps = {};

private:
    VkDeviceMemory allocate(const VkMemoryRequirements& requirements) {
        VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        info.allocationSize = requirements.size;
        while ((requirements.memoryTypeBits & (1u << info.memoryTypeIndex)) == 0) ++info.memoryTypeIndex;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(mDevice, &info, nullptr, &memory), VK_SUCCESS);
        return memory;
    }

    void create_picture(VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
        VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &mProfile.list};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
        info.extent = {64, 64, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;
        EXPECT_EQ(vkCreateImage(mDevice, &info, nullptr, image), VK_SUCCESS);
        VkMemoryRequirements requirements;
        vkGetImageMemoryRequirements(mDevice, *image, &requirements);
        *memory = allocate(requirements);
        EXPECT_EQ(vkBindImageMemory(mDevice, *image, *memory, 0), VK_SUCCESS);
        VkImageViewCreateInfo viewInfo = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        viewInfo.image = *image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        EXPECT_EQ(vkCreateImageView(mDevice, &viewInfo, nullptr, view), VK_SUCCESS);
    }

    VkDevice mDevice;
    Profile mProfile;
    VkPhysicalDeviceMemoryProperties mMemory = {};
};

TEST_F(VideoLayerTest, EncodedParameterSetsFollowTheTwoCallProtocol) {
    VkDevice device = create_video_device();
    ASSERT_NE(device, VK_NULL_HANDLE);
    {
        VideoObjects objects(device, mInstance.physicalDevice, mVideoFamily);
        auto getEncoded = objects.fn<PFN_vkGetEncodedVideoSessionParametersKHR>("vkGetEncodedVideoSessionParametersKHR");
        VkVideoEncodeH264SessionParametersGetInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_GET_INFO_KHR};
        h264.writeStdSPS = VK_TRUE;
        h264.writeStdPPS = VK_TRUE;
        VkVideoEncodeSessionParametersGetInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_GET_INFO_KHR, &h264};
        info.videoSessionParameters = objects.parameters;
        VkVideoEncodeSessionParametersFeedbackInfoKHR feedback = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_FEEDBACK_INFO_KHR};
        feedback.hasOverrides = VK_TRUE;
        size_t size = 0;
        ASSERT_EQ(getEncoded(device, &info, &feedback, &size, nullptr), VK_SUCCESS);
        EXPECT_GT(size, 10u);
        EXPECT_FALSE(feedback.hasOverrides);
        std::vector<uint8_t> bytes(size, 0xAA);
        size_t small = size - 1;
        EXPECT_EQ(getEncoded(device, &info, nullptr, &small, bytes.data()), VK_INCOMPLETE);
        EXPECT_EQ(small, 0u);
        EXPECT_EQ(bytes[0], 0xAA);
        EXPECT_EQ(getEncoded(device, &info, nullptr, &size, bytes.data()), VK_SUCCESS);
        EXPECT_EQ(size, bytes.size());
        const std::vector<uint8_t> start(bytes.begin(), bytes.begin() + 5);
        EXPECT_EQ(start, (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));

        // Only the SPS this time.
        h264.writeStdPPS = VK_FALSE;
        size_t spsSize = 0;
        ASSERT_EQ(getEncoded(device, &info, nullptr, &spsSize, nullptr), VK_SUCCESS);
        EXPECT_LT(spsSize, size);
        objects.release_layer_objects();
        objects.release_driver_objects();
    }
    vkDestroyDevice(device, nullptr);
}

// What the application leaves of the layer's objects (a session with bound
// memory, parameters, a query pool, picture views, a recorded encode) goes
// with the device, and with it every driver object the layer made for them:
// the validation layer below reports any that remain.
TEST_F(VideoLayerTest, NoDriverObjectsLeftAtDeviceDestruction) {
    VkDevice device = create_video_device();
    ASSERT_NE(device, VK_NULL_HANDLE);
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    ASSERT_EQ(make_command_buffer(device, mVideoFamily, &pool, &commandBuffer), VK_SUCCESS);
    {
        VideoObjects objects(device, mInstance.physicalDevice, mVideoFamily);
        VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        ASSERT_EQ(vkBeginCommandBuffer(commandBuffer, &begin), VK_SUCCESS);
        objects.record_encode(commandBuffer);
        ASSERT_EQ(vkEndCommandBuffer(commandBuffer), VK_SUCCESS);
        EXPECT_EQ(mEmulation.stats().liveEncodeCommands, 1u);
        EXPECT_EQ(mEmulation.stats().liveSessions, 1u);
        // The command buffer is never submitted; the application frees its
        // own driver objects and leaves the layer's.
        vkDestroyCommandPool(device, pool, nullptr);
        objects.release_driver_objects();
    }
    vkDestroyDevice(device, nullptr);
}

// The emulated family's queue runs on the driver's queue 0 of family 0 but is
// a queue of its own: with the validation layer above the layer, as the
// module tests run, work of either family's pool goes to its own family's
// queue without a word; with it below, the driver's queue is what reaches it.
TEST_F(VideoLayerTest, TheEncodeQueueIsAQueueOfItsOwnOnTheDriversQueue) {
    for (bool validationAbove : {true, false}) {
        SCOPED_TRACE(validationAbove ? "validation above the layer" : "validation below the layer");
        LayerInstance instance(validationAbove ? std::vector<const char*>{kValidation, kLayer} : std::vector<const char*>{kLayer});
        ASSERT_EQ(instance.createResult, VK_SUCCESS);
        // The families are asked for first, as validation above the layer wants.
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(instance.physicalDevice, &familyCount, nullptr);
        ASSERT_EQ(familyCount, mFamilyCount);
        VkDevice device = VK_NULL_HANDLE;
        ASSERT_EQ(instance.create_device(kVideoExtensions, &device, {0, mVideoFamily}), VK_SUCCESS);
        VkQueue queues[2] = {};
        vkGetDeviceQueue(device, 0, 0, &queues[0]);
        vkGetDeviceQueue(device, mVideoFamily, 0, &queues[1]);
        VkDeviceQueueInfo2 info = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_INFO_2};
        info.queueFamilyIndex = mVideoFamily;
        VkQueue again = VK_NULL_HANDLE;
        vkGetDeviceQueue2(device, &info, &again);
        ASSERT_NE(queues[0], VK_NULL_HANDLE);
        EXPECT_NE(queues[1], queues[0]);
        EXPECT_EQ(again, queues[1]);

        // Each family's work on its own queue, twice, in turns.
        const uint32_t families[2] = {0, mVideoFamily};
        VkCommandPool pools[2] = {};
        VkCommandBuffer commandBuffers[2] = {};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(make_command_buffer(device, families[i], &pools[i], &commandBuffers[i]), VK_SUCCESS);
            VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
            ASSERT_EQ(vkBeginCommandBuffer(commandBuffers[i], &begin), VK_SUCCESS);
            ASSERT_EQ(vkEndCommandBuffer(commandBuffers[i]), VK_SUCCESS);
        }
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 2; ++i) {
                VkSubmitInfo submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
                submit.commandBufferCount = 1;
                submit.pCommandBuffers = &commandBuffers[i];
                EXPECT_EQ(vkQueueSubmit(queues[i], 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
                EXPECT_EQ(vkQueueWaitIdle(queues[i]), VK_SUCCESS);
            }
        }
        for (VkCommandPool pool : pools) vkDestroyCommandPool(device, pool, nullptr);
        vkDestroyDevice(device, nullptr);
        EXPECT_EQ(instance.validation.errors, 0);
    }
}

}  // namespace
}  // namespace vorn::test
