#include "emulators/vulkan_layer/video/video_capabilities.h"

#include <vk_video/vulkan_video_codec_h264std_encode.h>

#include <cstdio>

#include "emulators/vulkan_layer/video/video_diagnostics.h"

namespace vorn::vulkan_layer {

namespace {

constexpr VkImageUsageFlags kPictureUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                            VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;

// Everything a picture is coded with lives in layer memory, so reference
// pictures may be separate images and the coded extent any even size in the
// range; one reference per picture (P_Skip of RefPicList0[0]).
const VideoEncodeLimits kLimits = {
    {16, 16},
    {4096, 4096},
    17,
    1,
    200'000'000,
    0,
    51,
    VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DISABLED_BIT_KHR | VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR,
    VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BUFFER_OFFSET_BIT_KHR | VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR |
        VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_HAS_OVERRIDES_BIT_KHR,
    kPictureUsage,
    VK_FORMAT_G8_B8R8_2PLANE_420_UNORM,
    VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR,
    {1, 1},
    {1, 1},
    VK_QUEUE_VIDEO_ENCODE_BIT_KHR | VK_QUEUE_TRANSFER_BIT,
};

// The StdVideo syntax the coder can honour beyond the defaults.
constexpr VkVideoEncodeH264StdFlagsKHR kStdSyntax =
    VK_VIDEO_ENCODE_H264_STD_CHROMA_QP_INDEX_OFFSET_BIT_KHR | VK_VIDEO_ENCODE_H264_STD_PIC_INIT_QP_MINUS26_BIT_KHR |
    VK_VIDEO_ENCODE_H264_STD_DIRECT_8X8_INFERENCE_FLAG_UNSET_BIT_KHR |
    VK_VIDEO_ENCODE_H264_STD_ENTROPY_CODING_MODE_FLAG_SET_BIT_KHR |
    VK_VIDEO_ENCODE_H264_STD_CONSTRAINED_INTRA_PRED_FLAG_SET_BIT_KHR |
    VK_VIDEO_ENCODE_H264_STD_DEBLOCKING_FILTER_DISABLED_BIT_KHR | VK_VIDEO_ENCODE_H264_STD_DEBLOCKING_FILTER_ENABLED_BIT_KHR |
    VK_VIDEO_ENCODE_H264_STD_DEBLOCKING_FILTER_PARTIAL_BIT_KHR | VK_VIDEO_ENCODE_H264_STD_SLICE_QP_DELTA_BIT_KHR;

constexpr VkImageUsageFlags kVideoUsages = VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_VIDEO_DECODE_SRC_BIT_KHR |
                                           VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DST_BIT_KHR |
                                           VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR | VK_IMAGE_USAGE_VIDEO_ENCODE_DPB_BIT_KHR;

}  // namespace

VideoEncodeLimits video_encode_limits() {
    VideoEncodeLimits limits = kLimits;
    const uint32_t controls = video_controls();
    if ((controls & kVideoEmulationNoBitrateControl) != 0) {
        limits.rateControlModes = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DISABLED_BIT_KHR;
        limits.maxBitrate = 0;
    }
    if ((controls & kVideoEmulationCoarseGranularity) != 0) {
        limits.pictureAccessGranularity = {16, 16};
        limits.inputGranularity = {32, 32};
    }
    if ((controls & kVideoEmulationEncodeFamilyWithoutTransfer) != 0) limits.queueFlags = VK_QUEUE_VIDEO_ENCODE_BIT_KHR;
    if ((controls & kVideoEmulationSharedReferenceImage) != 0) limits.capabilityFlags = 0;
    return limits;
}

const void* find_in_chain(const void* chain, VkStructureType type) {
    for (auto* item = static_cast<const VkBaseInStructure*>(chain); item != nullptr; item = item->pNext)
        if (item->sType == type) return item;
    return nullptr;
}

void* find_in_chain(void* chain, VkStructureType type) {
    for (auto* item = static_cast<VkBaseOutStructure*>(chain); item != nullptr; item = item->pNext)
        if (item->sType == type) return item;
    return nullptr;
}

VkResult check_video_profile(const VkVideoProfileInfoKHR* profile) {
    if (profile == nullptr || profile->sType != VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR)
        return VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR;
    if (profile->videoCodecOperation != VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR)
        return VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR;
    if (profile->chromaSubsampling != VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR ||
        profile->lumaBitDepth != VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR ||
        profile->chromaBitDepth != VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR)
        return VK_ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR;
    auto* h264 = static_cast<const VkVideoEncodeH264ProfileInfoKHR*>(
        find_in_chain(profile->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR));
    if (h264 == nullptr || h264->stdProfileIdc != STD_VIDEO_H264_PROFILE_IDC_MAIN)
        return VK_ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR;
    return VK_SUCCESS;
}

VkResult check_video_profile_list(const VkVideoProfileListInfoKHR* list) {
    if (list == nullptr || list->profileCount == 0 || list->pProfiles == nullptr)
        return VK_ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR;
    for (uint32_t i = 0; i < list->profileCount; ++i) {
        const VkResult result = check_video_profile(&list->pProfiles[i]);
        if (result != VK_SUCCESS) return result;
    }
    return VK_SUCCESS;
}

VkResult video_capabilities(const VkVideoProfileInfoKHR* profile, VkVideoCapabilitiesKHR* capabilities) {
    const VkResult check = check_video_profile(profile);
    if (check != VK_SUCCESS) return check;
    auto* encode = static_cast<VkVideoEncodeCapabilitiesKHR*>(
        find_in_chain(capabilities->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_CAPABILITIES_KHR));
    auto* h264 = static_cast<VkVideoEncodeH264CapabilitiesKHR*>(
        find_in_chain(capabilities->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_CAPABILITIES_KHR));
    // Both belong in the chain of an encode profile's query.
    if (encode == nullptr || h264 == nullptr) return VK_ERROR_INITIALIZATION_FAILED;

    const VideoEncodeLimits limits = video_encode_limits();
    capabilities->flags = limits.capabilityFlags;
    capabilities->minBitstreamBufferOffsetAlignment = 1;
    capabilities->minBitstreamBufferSizeAlignment = 1;
    capabilities->pictureAccessGranularity = limits.pictureAccessGranularity;
    capabilities->minCodedExtent = limits.minCodedExtent;
    capabilities->maxCodedExtent = limits.maxCodedExtent;
    capabilities->maxDpbSlots = limits.maxDpbSlots;
    capabilities->maxActiveReferencePictures = limits.maxActiveReferencePictures;
    std::snprintf(capabilities->stdHeaderVersion.extensionName, VK_MAX_EXTENSION_NAME_SIZE, "%s",
                  VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME);
    capabilities->stdHeaderVersion.specVersion = VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_SPEC_VERSION;

    encode->flags = 0;
    encode->rateControlModes = limits.rateControlModes;
    encode->maxRateControlLayers = 1;
    encode->maxBitrate = limits.maxBitrate;
    encode->maxQualityLevels = 1;
    encode->encodeInputPictureGranularity = limits.inputGranularity;
    encode->supportedEncodeFeedbackFlags = limits.feedbackFlags;

    h264->flags = 0;
    h264->maxLevelIdc = STD_VIDEO_H264_LEVEL_IDC_6_2;
    h264->maxSliceCount = 1;
    h264->maxPPictureL0ReferenceCount = 1;
    h264->maxBPictureL0ReferenceCount = 0;
    h264->maxL1ReferenceCount = 0;
    h264->maxTemporalLayerCount = 1;
    h264->expectDyadicTemporalLayerPattern = VK_FALSE;
    h264->minQp = limits.minQp;
    h264->maxQp = limits.maxQp;
    h264->prefersGopRemainingFrames = VK_FALSE;
    h264->requiresGopRemainingFrames = VK_FALSE;
    h264->stdSyntaxFlags = kStdSyntax;
    return VK_SUCCESS;
}

VkResult video_format_properties(const VkPhysicalDeviceVideoFormatInfoKHR* info, uint32_t* count,
                                 VkVideoFormatPropertiesKHR* properties) {
    const VkImageUsageFlags usage = info->imageUsage;
    // Decode pictures and anything but the encode and transfer usages are not offered.
    if ((usage & kVideoUsages & ~kPictureUsage) != 0 || (usage & kVideoUsages) == 0)
        return VK_ERROR_IMAGE_USAGE_NOT_SUPPORTED_KHR;
    if ((usage & ~kPictureUsage) != 0) return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const VkResult check = check_video_profile_list(static_cast<const VkVideoProfileListInfoKHR*>(
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR)));
    if (check != VK_SUCCESS) return check;

    const uint32_t available = (video_controls() & kVideoEmulationNoFormats) != 0 ? 0 : 1;
    if (properties == nullptr) {
        *count = available;
        return VK_SUCCESS;
    }
    const uint32_t written = *count < available ? *count : available;
    if (written == 1) {
        properties[0].format = kLimits.pictureFormat;
        properties[0].componentMapping = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                          VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        properties[0].imageCreateFlags = 0;
        properties[0].imageType = VK_IMAGE_TYPE_2D;
        properties[0].imageTiling = VK_IMAGE_TILING_OPTIMAL;
        properties[0].imageUsageFlags = kPictureUsage;
    }
    *count = written;
    return written < available ? VK_INCOMPLETE : VK_SUCCESS;
}

VkResult video_quality_level_properties(const VkPhysicalDeviceVideoEncodeQualityLevelInfoKHR* info,
                                        VkVideoEncodeQualityLevelPropertiesKHR* properties) {
    const VkResult check = check_video_profile(info->pVideoProfile);
    if (check != VK_SUCCESS) return check;
    if (info->qualityLevel != 0) return VK_ERROR_INITIALIZATION_FAILED;
    const bool constantBitrate = (video_encode_limits().rateControlModes & VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR) != 0;
    properties->preferredRateControlMode =
        constantBitrate ? VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR : VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
    properties->preferredRateControlLayerCount = 1;
    auto* h264 = static_cast<VkVideoEncodeH264QualityLevelPropertiesKHR*>(
        find_in_chain(properties->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_QUALITY_LEVEL_PROPERTIES_KHR));
    if (h264 != nullptr) {
        h264->preferredRateControlFlags = VK_VIDEO_ENCODE_H264_RATE_CONTROL_REGULAR_GOP_BIT_KHR;
        h264->preferredGopFrameCount = 30;
        h264->preferredIdrPeriod = 30;
        h264->preferredConsecutiveBFrameCount = 0;
        h264->preferredTemporalLayerCount = 1;
        h264->preferredConstantQp = {26, 26, 26};
        h264->preferredMaxL0ReferenceCount = 1;
        h264->preferredMaxL1ReferenceCount = 0;
        h264->preferredStdEntropyCodingModeFlag = VK_TRUE;
    }
    return VK_SUCCESS;
}

VkQueueFamilyProperties emulated_queue_family(const VkQueueFamilyProperties& driverFamily0) {
    VkQueueFamilyProperties family = {};
    family.queueFlags = video_encode_limits().queueFlags;
    family.queueCount = 1;
    family.timestampValidBits = 0;
    family.minImageTransferGranularity = driverFamily0.minImageTransferGranularity;
    return family;
}

void fill_queue_family_video_properties(void* chain, bool emulatedFamily) {
    if (auto* video = static_cast<VkQueueFamilyVideoPropertiesKHR*>(
            find_in_chain(chain, VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR)))
        video->videoCodecOperations = emulatedFamily ? VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR : 0;
    if (auto* status = static_cast<VkQueueFamilyQueryResultStatusPropertiesKHR*>(
            find_in_chain(chain, VK_STRUCTURE_TYPE_QUEUE_FAMILY_QUERY_RESULT_STATUS_PROPERTIES_KHR)))
        status->queryResultStatusSupport = emulatedFamily ? VK_TRUE : VK_FALSE;
}

}  // namespace vorn::vulkan_layer
