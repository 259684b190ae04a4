#include "gfx/vulkan/vk_video_device.h"

#include <algorithm>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

namespace {

// No-op entry points of a device without video encode; those with a result report success.
VKAPI_ATTR VkResult VKAPI_CALL no_format_properties(VkPhysicalDevice, const VkPhysicalDeviceVideoFormatInfoKHR*, uint32_t* count,
                                                    VkVideoFormatPropertiesKHR*) {
    *count = 0;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL no_capabilities(VkPhysicalDevice, const VkVideoProfileInfoKHR*, VkVideoCapabilitiesKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL no_session(VkDevice, const VkVideoSessionCreateInfoKHR*, const VkAllocationCallbacks*,
                                          VkVideoSessionKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL no_session_destroy(VkDevice, VkVideoSessionKHR, const VkAllocationCallbacks*) {}
VKAPI_ATTR VkResult VKAPI_CALL no_parameters(VkDevice, const VkVideoSessionParametersCreateInfoKHR*, const VkAllocationCallbacks*,
                                             VkVideoSessionParametersKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL no_parameters_destroy(VkDevice, VkVideoSessionParametersKHR, const VkAllocationCallbacks*) {}
VKAPI_ATTR VkResult VKAPI_CALL no_parameters_update(VkDevice, VkVideoSessionParametersKHR,
                                                    const VkVideoSessionParametersUpdateInfoKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL no_memory_requirements(VkDevice, VkVideoSessionKHR, uint32_t* count,
                                                      VkVideoSessionMemoryRequirementsKHR*) {
    *count = 0;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL no_bind(VkDevice, VkVideoSessionKHR, uint32_t, const VkBindVideoSessionMemoryInfoKHR*) {
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL no_begin(VkCommandBuffer, const VkVideoBeginCodingInfoKHR*) {}
VKAPI_ATTR void VKAPI_CALL no_control(VkCommandBuffer, const VkVideoCodingControlInfoKHR*) {}
VKAPI_ATTR void VKAPI_CALL no_encode(VkCommandBuffer, const VkVideoEncodeInfoKHR*) {}
VKAPI_ATTR void VKAPI_CALL no_end(VkCommandBuffer, const VkVideoEndCodingInfoKHR*) {}
VKAPI_ATTR VkResult VKAPI_CALL no_encoded_parameters(VkDevice, const VkVideoEncodeSessionParametersGetInfoKHR*,
                                                     VkVideoEncodeSessionParametersFeedbackInfoKHR*, size_t* size, void*) {
    *size = 0;
    return VK_SUCCESS;
}

void install_no_ops(VkVideoEncodeDevice& v) {
    v.getPhysicalDeviceVideoFormatProperties = no_format_properties;
    v.getPhysicalDeviceVideoCapabilities = no_capabilities;
    v.createVideoSession = no_session;
    v.destroyVideoSession = no_session_destroy;
    v.createVideoSessionParameters = no_parameters;
    v.destroyVideoSessionParameters = no_parameters_destroy;
    v.updateVideoSessionParameters = no_parameters_update;
    v.getVideoSessionMemoryRequirements = no_memory_requirements;
    v.bindVideoSessionMemory = no_bind;
    v.cmdBeginVideoCoding = no_begin;
    v.cmdControlVideoCoding = no_control;
    v.cmdEncodeVideo = no_encode;
    v.cmdEndVideoCoding = no_end;
    v.getEncodedVideoSessionParameters = no_encoded_parameters;
}

template <class Fn>
bool load_device(VkDevice device, Fn* function, const char* name) {
    *function = reinterpret_cast<Fn>(vkGetDeviceProcAddr(device, name));
    return *function != nullptr;
}

template <class Fn>
bool load_instance(VkInstance instance, Fn* function, const char* name) {
    *function = reinterpret_cast<Fn>(vkGetInstanceProcAddr(instance, name));
    return *function != nullptr;
}

bool load_entry_points(GraphicsDevice* d) {
    VkVideoEncodeDevice& v = d->mVideo;
    bool loaded = load_instance(d->mInstance, &v.getPhysicalDeviceVideoFormatProperties, "vkGetPhysicalDeviceVideoFormatPropertiesKHR");
    loaded &= load_instance(d->mInstance, &v.getPhysicalDeviceVideoCapabilities, "vkGetPhysicalDeviceVideoCapabilitiesKHR");
    loaded &= load_device(d->mDevice, &v.createVideoSession, "vkCreateVideoSessionKHR");
    loaded &= load_device(d->mDevice, &v.destroyVideoSession, "vkDestroyVideoSessionKHR");
    loaded &= load_device(d->mDevice, &v.createVideoSessionParameters, "vkCreateVideoSessionParametersKHR");
    loaded &= load_device(d->mDevice, &v.destroyVideoSessionParameters, "vkDestroyVideoSessionParametersKHR");
    loaded &= load_device(d->mDevice, &v.updateVideoSessionParameters, "vkUpdateVideoSessionParametersKHR");
    loaded &= load_device(d->mDevice, &v.getVideoSessionMemoryRequirements, "vkGetVideoSessionMemoryRequirementsKHR");
    loaded &= load_device(d->mDevice, &v.bindVideoSessionMemory, "vkBindVideoSessionMemoryKHR");
    loaded &= load_device(d->mDevice, &v.cmdBeginVideoCoding, "vkCmdBeginVideoCodingKHR");
    loaded &= load_device(d->mDevice, &v.cmdControlVideoCoding, "vkCmdControlVideoCodingKHR");
    loaded &= load_device(d->mDevice, &v.cmdEncodeVideo, "vkCmdEncodeVideoKHR");
    loaded &= load_device(d->mDevice, &v.cmdEndVideoCoding, "vkCmdEndVideoCodingKHR");
    loaded &= load_device(d->mDevice, &v.getEncodedVideoSessionParameters, "vkGetEncodedVideoSessionParametersKHR");
    return loaded;
}

// Capabilities and the picture format; false when the device cannot encode with the profile.
bool query_profile_support(GraphicsDevice* d) {
    VkVideoEncodeDevice& v = d->mVideo;
    VkVideoEncodeH264CapabilitiesKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_CAPABILITIES_KHR};
    VkVideoEncodeCapabilitiesKHR encode = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_CAPABILITIES_KHR, &h264};
    VkVideoCapabilitiesKHR capabilities = {VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR, &encode};
    if (!vk_check(v.getPhysicalDeviceVideoCapabilities(d->mPhysicalDevice, &v.profile, &capabilities),
                  "Video Encoder Extension: Failed to query capabilities."))
        return false;
    v.stdHeaderVersion = capabilities.stdHeaderVersion;
    v.minCodedExtent = capabilities.minCodedExtent;
    v.maxCodedExtent = capabilities.maxCodedExtent;
    v.minBitstreamBufferSizeAlignment = std::max<VkDeviceSize>(capabilities.minBitstreamBufferSizeAlignment, 1);
    // A granularity of 0 would be none: taken as 1.
    v.pictureAccessGranularity = {std::max(capabilities.pictureAccessGranularity.width, 1u),
                                  std::max(capabilities.pictureAccessGranularity.height, 1u)};
    v.inputGranularity = {std::max(encode.encodeInputPictureGranularity.width, 1u),
                          std::max(encode.encodeInputPictureGranularity.height, 1u)};
    v.separateReferenceImages = (capabilities.flags & VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR) != 0;
    v.maxDpbSlots = capabilities.maxDpbSlots;
    v.maxActiveReferencePictures = capabilities.maxActiveReferencePictures;
    v.maxPReferences = h264.maxPPictureL0ReferenceCount;
    v.rateControlMode = vk_choose_rate_control_mode(encode.rateControlModes, encode.maxRateControlLayers, encode.maxBitrate);
    v.maxBitrate = encode.maxBitrate;

    VkPhysicalDeviceVideoFormatInfoKHR formatInfo = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VIDEO_FORMAT_INFO_KHR, &v.profileList};
    formatInfo.imageUsage = VK_IMAGE_USAGE_VIDEO_ENCODE_SRC_BIT_KHR;
    uint32_t count = 0;
    if (!vk_check(v.getPhysicalDeviceVideoFormatProperties(d->mPhysicalDevice, &formatInfo, &count, nullptr),
                  "Encoder Extension: Failed to query video format properties."))
        return false;
    // Without a format nothing could be encoded: the capability goes.
    if (count == 0) {
        VORN_ASSERT_FAIL("Video Encoder Extension: No compatible configs.");
        return false;
    }
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    PodArray<VkVideoFormatPropertiesKHR> formats(linear);
    formats.resize(count);
    for (VkVideoFormatPropertiesKHR& format : formats) format = {VK_STRUCTURE_TYPE_VIDEO_FORMAT_PROPERTIES_KHR};
    const VkResult result = v.getPhysicalDeviceVideoFormatProperties(d->mPhysicalDevice, &formatInfo, &count, formats.data());
    if ((result != VK_SUCCESS && result != VK_INCOMPLETE) || count == 0) {
        VORN_ASSERT_FAIL("Encoder Extension: Failed to query video format properties.");
        return false;
    }
    // The session names this format for its pictures, and every picture is
    // made as NV12 with the usage of any video texture: a device that lists
    // NV12 only after another format, or without one of those usages, must
    // not leave the session and its pictures disagreeing.
    v.pictureFormat = vk_choose_picture_format(formats.data(), count, vk_texture_usage(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, false, false));
    if (v.pictureFormat == VK_FORMAT_UNDEFINED) {
        VORN_ASSERT_FAIL("Vulkan API: Unsupported video encoder format.");
        return false;
    }
    return true;
}

}  // namespace

VkFormat vk_choose_picture_format(const VkVideoFormatPropertiesKHR* formats, uint32_t count, VkImageUsageFlags usage) {
    for (uint32_t i = 0; i < count; ++i) {
        const VkVideoFormatPropertiesKHR& f = formats[i];
        if (f.format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM && f.imageType == VK_IMAGE_TYPE_2D &&
            f.imageTiling == VK_IMAGE_TILING_OPTIMAL && (f.imageUsageFlags & usage) == usage)
            return f.format;
    }
    return VK_FORMAT_UNDEFINED;
}

VkVideoEncodeRateControlModeFlagBitsKHR vk_choose_rate_control_mode(VkVideoEncodeRateControlModeFlagsKHR modes, uint32_t maxLayers,
                                                                     uint64_t maxBitrate) {
    if (maxLayers == 0 || maxBitrate == 0) return VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
    if ((modes & VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR) != 0) return VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;
    if ((modes & VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR) != 0) return VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR;
    return VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
}

void vk_query_video_encode_capabilities(GraphicsDevice* d) {
    VkVideoEncodeDevice& v = d->mVideo;
    v.h264Profile = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PROFILE_INFO_KHR};
    v.h264Profile.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
    v.profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR, &v.h264Profile};
    v.profile.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
    v.profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
    v.profile.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    v.profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    v.profileList = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR};
    v.profileList.profileCount = 1;
    v.profileList.pProfiles = &v.profile;

    const bool usable = has_any_flag(d->mCapabilities, EDeviceCapability::VideoEncode) && load_entry_points(d) &&
                        query_profile_support(d);
    if (usable) {
        // Where the family runs no copies, the coded bytes are copied on a graphics queue.
        if (d->mVideoFamilyTransfers)
            d->mCapabilities |= EDeviceCapability::VideoEncodeTransfer;
        else
            vk_drop_capability(d, EDeviceCapability::VideoEncodeTransfer, "its video encode queue family runs no copies");
        return;
    }
    if (has_any_flag(d->mCapabilities, EDeviceCapability::VideoEncode)) {
        constexpr const char* kUnusable = "its video encode takes no H.264 Main profile of NV12 pictures the engine can use";
        vk_drop_capability(d, EDeviceCapability::VideoEncode, "%s", kUnusable);
        vk_drop_capability(d, EDeviceCapability::VideoEncodeTransfer, "%s", kUnusable);
    }
    install_no_ops(v);
}

}  // namespace vorn
