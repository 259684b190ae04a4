// The layers as the tests and the main job stack them under a device profile
// (the suite runs in the emulations' environment with the minimum-limits
// profile): the validation layer, where the environment puts it, must judge
// what the application calls against the device the limits layer presents,
// and sit above the platform layer wherever it can validate video encode.

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/emulators/vulkan_layer/layer_instance.h"

namespace vorn::test {
namespace {

bool reported(const ErrorCounter& counter, const char* vuid) {
    return std::any_of(counter.messages.begin(), counter.messages.end(),
                       [vuid](const std::string& message) { return message.find(vuid) != std::string::npos; });
}

// The layers a test names when it runs the validation layer in this
// environment, for the length of the test.
class LayerOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* validated = std::getenv("VORN_VALIDATED_INSTANCE_LAYERS");
        ASSERT_NE(validated, nullptr) << "not run in the emulations' environment";
        const char* layers = std::getenv("VK_INSTANCE_LAYERS");
        mSaved = layers != nullptr ? layers : "";
        setenv("VK_INSTANCE_LAYERS", validated, 1);
    }
    void TearDown() override { setenv("VK_INSTANCE_LAYERS", mSaved.c_str(), 1); }

private:
    std::string mSaved;
};

TEST_F(LayerOrderTest, ValidationJudgesTheDeviceTheLimitsLayerPresents) {
    // Named by the application too: the environment's place wins.
    LayerInstance instance(std::vector<const char*>{});
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    VkPhysicalDeviceProperties properties = {};
    vkGetPhysicalDeviceProperties(instance.physicalDevice, &properties);
    ASSERT_EQ(properties.limits.maxBoundDescriptorSets, 4u) << "the minimum-limits profile is not in effect";

    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(instance.create_device({}, &device), VK_SUCCESS);
    VkDescriptorSetLayoutCreateInfo setInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    VkDescriptorSetLayout set = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &set), VK_SUCCESS);
    // One set more than the lowered limit, well within the driver's own.
    const std::vector<VkDescriptorSetLayout> sets(properties.limits.maxBoundDescriptorSets + 1, set);
    VkPipelineLayoutCreateInfo layoutInfo = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = uint32_t(sets.size());
    layoutInfo.pSetLayouts = sets.data();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    instance.validation.expected = true;
    const VkResult result = vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout);
    instance.validation.expected = false;
    EXPECT_TRUE(reported(instance.validation, "VUID-VkPipelineLayoutCreateInfo-setLayoutCount-00286"))
        << "validation is not above the limits layer";
    if (result == VK_SUCCESS) vkDestroyPipelineLayout(device, layout, nullptr);
    vkDestroyDescriptorSetLayout(device, set, nullptr);
    vkDestroyDevice(device, nullptr);
}

// An H.264 encode capability query, with or without its codec structure.
VkResult query_encode_capabilities(VkInstance instance, VkPhysicalDevice physicalDevice, bool withCodecProfile) {
    auto query = reinterpret_cast<PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR>(
        vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceVideoCapabilitiesKHR"));
    if (query == nullptr) return VK_ERROR_EXTENSION_NOT_PRESENT;
    VkVideoEncodeH264ProfileInfoKHR h264Profile = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR};
    h264Profile.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
    VkVideoProfileInfoKHR profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR, withCodecProfile ? &h264Profile : nullptr};
    profile.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
    profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
    profile.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    VkVideoEncodeH264CapabilitiesKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_CAPABILITIES_KHR};
    VkVideoEncodeCapabilitiesKHR encode = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_CAPABILITIES_KHR, &h264};
    VkVideoCapabilitiesKHR capabilities = {VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR, &encode};
    return query(physicalDevice, &profile, &capabilities);
}

#if VORN_VALIDATION_TAKES_VIDEO_ENCODE
TEST_F(LayerOrderTest, ValidationSeesTheVideoQueriesThePlatformLayerAnswers) {
    LayerInstance instance(std::vector<const char*>{});
    ASSERT_EQ(instance.createResult, VK_SUCCESS);
    EXPECT_EQ(query_encode_capabilities(instance.instance, instance.physicalDevice, true), VK_SUCCESS);
    // The platform layer answers the query itself: only a validation layer
    // above it sees the profile that lacks its codec structure.
    instance.validation.expected = true;
    query_encode_capabilities(instance.instance, instance.physicalDevice, false);
    instance.validation.expected = false;
    EXPECT_TRUE(reported(instance.validation, "VUID-VkVideoProfileInfoKHR-videoCodecOperation-07181"))
        << "validation is not above the platform layer";
}
#else
TEST_F(LayerOrderTest, AValidationLayerWithoutVideoEncodeStaysBelowThePlatformLayer) {
    {
        LayerInstance instance(std::vector<const char*>{});
        ASSERT_EQ(instance.createResult, VK_SUCCESS);
        EXPECT_EQ(query_encode_capabilities(instance.instance, instance.physicalDevice, true), VK_SUCCESS);
    }
    // Why: above the platform layer, this validation layer refuses the same
    // valid query, without a message, as it refuses every call naming an
    // encode profile.
    setenv("VK_INSTANCE_LAYERS", "", 1);
    LayerInstance above({kValidation, kLayer});
    ASSERT_EQ(above.createResult, VK_SUCCESS);
    EXPECT_EQ(query_encode_capabilities(above.instance, above.physicalDevice, true), VK_ERROR_VALIDATION_FAILED_EXT);
}
#endif

}  // namespace
}  // namespace vorn::test
