#include "gfx/vulkan/vk_video_session.h"

#include <algorithm>

#include "core/bits.h"
#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "core/scalar.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_memory.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

namespace {

// The SPS carries log2 fields of at most 12 over their base of 4.
constexpr uint32_t kMaxLog2FieldMinus4 = 12;

uint32_t log2_field(uint32_t count) {
    const uint32_t log2 = ceil_log2(count);
    return std::min(log2 > 4 ? log2 - 4 : 0u, kMaxLog2FieldMinus4);
}

bool size_is_usable(const GraphicsDevice* device, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
        VORN_ASSERT_FAIL("Vulkan API: A video session needs an even width and height, not %ux%u.", width, height);
        return false;
    }
    const VkVideoEncodeDevice& v = device->mVideo;
    if (width < v.minCodedExtent.width || height < v.minCodedExtent.height || width > v.maxCodedExtent.width ||
        height > v.maxCodedExtent.height) {
        VORN_ASSERT_FAIL("Vulkan API: The video session size %ux%u is outside the device's range %ux%u to %ux%u.", width, height,
                         v.minCodedExtent.width, v.minCodedExtent.height, v.maxCodedExtent.width, v.maxCodedExtent.height);
        return false;
    }
    return true;
}

bool uses_bitrate(VkVideoEncodeRateControlModeFlagBitsKHR mode) {
    return mode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR || mode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR;
}

// Each P picture references the one before from the other of two DPB slots.
bool references_are_usable(const GraphicsDevice* device) {
    const VkVideoEncodeDevice& v = device->mVideo;
    if (v.maxDpbSlots >= 2 && v.maxActiveReferencePictures >= 1 && v.maxPReferences >= 1) return true;
    VORN_ASSERT_FAIL("Vulkan API: The device's H.264 encode keeps %u DPB slots with %u active references and %u references a P "
                     "picture; the encoder needs 2, 1 and 1.",
                     v.maxDpbSlots, v.maxActiveReferencePictures, v.maxPReferences);
    return false;
}

// The rate control a session is created with, in the device's mode.
void build_rate_control(VideoSession* s, uint32_t bitrate, uint32_t frameRate) {
    VideoRateControl& r = s->mRateControl;
    r.layer = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_LAYER_INFO_KHR};
    r.layer.averageBitrate = bitrate;
    r.layer.maxBitrate = bitrate;
    r.layer.frameRateNumerator = frameRate;
    r.layer.frameRateDenominator = 1;
    r.h264Layer = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_RATE_CONTROL_LAYER_INFO_KHR};
    r.h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_RATE_CONTROL_INFO_KHR};
    r.h264.flags = VK_VIDEO_ENCODE_H264_RATE_CONTROL_REGULAR_GOP_BIT_KHR | VK_VIDEO_ENCODE_H264_RATE_CONTROL_REFERENCE_PATTERN_FLAT_BIT_KHR;
    r.h264.gopFrameCount = s->mGopSize;
    r.h264.idrPeriod = s->mGopSize;
    r.h264.consecutiveBFrameCount = 0;
    r.h264.temporalLayerCount = 1;
    r.info = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_INFO_KHR};
    r.info.flags = 0;
    r.info.rateControlMode = s->mDevice->mVideo.rateControlMode;
    r.info.virtualBufferSizeInMs = 200;
    r.info.initialVirtualBufferSizeInMs = 100;
    r.link();
    // A new session has the driver's default until its first control.
    s->mAppliedRateControl.info = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_INFO_KHR};
    s->mAppliedRateControl.info.rateControlMode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
    s->mAppliedRateControl.link();
}

// A bitrate above the device's maximum is lowered to it, with a warning;
// without a bitrate mode the driver's default ignores it anyway.
uint32_t usable_bitrate(const GraphicsDevice* device, uint32_t bitrate) {
    const VkVideoEncodeDevice& v = device->mVideo;
    if (!uses_bitrate(v.rateControlMode) || bitrate <= v.maxBitrate) return bitrate;
    VORN_LOG_WARNING("Vulkan API", "A bitrate of %u bits a second is above the device's maximum of %llu; the maximum is used.", bitrate,
                     (unsigned long long)v.maxBitrate);
    return uint32_t(v.maxBitrate);
}

// A multiple of granularity (at least 1) and even, as 4:2:0 pictures are.
uint32_t round_up(uint32_t value, uint32_t granularity) {
    const uint64_t rounded = (uint64_t(value) + granularity - 1) / granularity * granularity;
    return uint32_t(std::min<uint64_t>(rounded + rounded % 2, 0xFFFFFFFEu));
}

bool create_dpb_pictures(VideoSession* s) {
    const float4 clear = {0.0f, 0.0f, 0.0f, 0.0f};
    // The device reads and writes reference pictures in blocks of its access
    // granularity: the pictures hold whole blocks.
    const VkExtent2D granularity = s->mDevice->mVideo.pictureAccessGranularity;
    const uint32_t width = round_up(s->mWidth, granularity.width);
    const uint32_t height = round_up(s->mHeight, granularity.height);
    // A device without separate reference images takes the DPB as the layers of one image.
    if (!s->mDevice->mVideo.separateReferenceImages) {
        s->mDpb[0] = create_texture(s->mDevice, ETextureType::Texture2DArray, width, height, 2, 1, false, EFormat::NV12, &clear, "DPB");
        return s->mDpb[0] != nullptr;
    }
    const char* names[2] = {"DPB0", "DPB1"};
    for (int i = 0; i < 2; ++i) {
        s->mDpb[i] = create_texture(s->mDevice, ETextureType::Texture2D, width, height, 1, 1, false, EFormat::NV12, &clear, names[i]);
        if (s->mDpb[i] == nullptr) return false;
    }
    return true;
}

bool create_vulkan_session(VideoSession* s) {
    const VkVideoEncodeDevice& v = s->mDevice->mVideo;
    VkVideoSessionCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR};
    info.queueFamilyIndex = s->mDevice->mVideoFamily;
    info.flags = 0;
    info.pVideoProfile = &v.profile;
    info.pictureFormat = v.pictureFormat;
    info.maxCodedExtent = {s->mWidth, s->mHeight};
    info.referencePictureFormat = v.pictureFormat;
    info.maxDpbSlots = 2;
    info.maxActiveReferencePictures = 1;
    info.pStdHeaderVersion = &v.stdHeaderVersion;
    return vk_check(v.createVideoSession(s->mDevice->mDevice, &info, vk_allocation_callbacks(), &s->mSession),
                    "Vulkan API: Failed to create video session.");
}

bool bind_session_memory(VideoSession* s) {
    GraphicsDevice* device = s->mDevice;
    const VkVideoEncodeDevice& v = device->mVideo;
    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    LinearAllocatorScope scope(linear);
    uint32_t count = 0;
    if (!vk_check(v.getVideoSessionMemoryRequirements(device->mDevice, s->mSession, &count, nullptr),
                  "Vulkan API: Failed to query the video session's memory requirements."))
        return false;
    PodArray<VkVideoSessionMemoryRequirementsKHR> requirements(linear);
    requirements.resize(count);
    PodArray<VkBindVideoSessionMemoryInfoKHR> binds(linear);
    binds.resize(count);
    if (requirements.size() != count || binds.size() != count) {
        VORN_ASSERT_FAIL("Vulkan API: Failed to query the video session's memory requirements.");
        return false;
    }
    for (VkVideoSessionMemoryRequirementsKHR& r : requirements) r = {VK_STRUCTURE_TYPE_VIDEO_SESSION_MEMORY_REQUIREMENTS_KHR};
    if (!vk_check(v.getVideoSessionMemoryRequirements(device->mDevice, s->mSession, &count, requirements.data()),
                  "Vulkan API: Failed to query the video session's memory requirements."))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const VkMemoryRequirements& r = requirements[i].memoryRequirements;
        VkMemoryAllocateInfo allocation = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocation.allocationSize = r.size;
        allocation.memoryTypeIndex = vk_find_memory_type(device->mPhysicalDevice, r.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (allocation.memoryTypeIndex == kVkNoMemoryType ||
            !vk_allocate_memory(device, allocation, "the video session", &memory)) {
            VORN_ASSERT_FAIL("Vulkan API: Failed to allocate device memory.");
            return false;
        }
        const uint32_t before = s->mMemory.size();
        s->mMemory.push_back({memory, allocation.allocationSize, allocation.memoryTypeIndex});
        if (s->mMemory.size() == before) {
            vk_free_memory(device, memory, allocation.allocationSize, allocation.memoryTypeIndex);
            VORN_ASSERT_FAIL("Vulkan API: Failed to allocate device memory.");
            return false;
        }
        binds[i] = {VK_STRUCTURE_TYPE_BIND_VIDEO_SESSION_MEMORY_INFO_KHR};
        binds[i].memoryBindIndex = requirements[i].memoryBindIndex;
        binds[i].memory = memory;
        binds[i].memoryOffset = 0;
        binds[i].memorySize = r.size;
    }
    return count == 0 || vk_check(v.bindVideoSessionMemory(device->mDevice, s->mSession, count, binds.data()),
                                  "Vulkan API: Failed to bind video session memory.");
}

bool create_parameters(VideoSession* s) {
    const VkVideoEncodeDevice& v = s->mDevice->mVideo;
    const StdVideoH264SequenceParameterSet sps = vk_video_sequence_parameter_set(s->mWidth, s->mHeight, s->mGopSize);
    const StdVideoH264PictureParameterSet pps = vk_video_picture_parameter_set();
    s->mMaxFrameNum = 1u << (sps.log2_max_frame_num_minus4 + 4);
    VkVideoEncodeH264SessionParametersAddInfoKHR add = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR};
    add.stdSPSCount = 1;
    add.pStdSPSs = &sps;
    add.stdPPSCount = 1;
    add.pStdPPSs = &pps;
    VkVideoEncodeH264SessionParametersCreateInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR};
    h264.maxStdSPSCount = 1;
    h264.maxStdPPSCount = 1;
    h264.pParametersAddInfo = &add;
    VkVideoSessionParametersCreateInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR, &h264};
    info.videoSessionParametersTemplate = VK_NULL_HANDLE;
    info.videoSession = s->mSession;
    return vk_check(v.createVideoSessionParameters(s->mDevice->mDevice, &info, vk_allocation_callbacks(), &s->mParameters),
                    "Vulkan API: Failed to create video session parameters.");
}

bool create_feedback_pool(VideoSession* s) {
    VkQueryPoolVideoEncodeFeedbackCreateInfoKHR feedback = {VK_STRUCTURE_TYPE_QUERY_POOL_VIDEO_ENCODE_FEEDBACK_CREATE_INFO_KHR};
    feedback.pNext = &s->mDevice->mVideo.profile;
    feedback.encodeFeedbackFlags = VK_VIDEO_ENCODE_FEEDBACK_BITSTREAM_BYTES_WRITTEN_BIT_KHR;
    VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO, &feedback};
    info.queryType = VK_QUERY_TYPE_VIDEO_ENCODE_FEEDBACK_KHR;
    info.queryCount = 1;
    return vk_check(vkCreateQueryPool(s->mDevice->mDevice, &info, vk_allocation_callbacks(), &s->mFeedbackPool),
                    "Vulkan API: Failed to create encoder query pool.");
}

}  // namespace

StdVideoH264SequenceParameterSet vk_video_sequence_parameter_set(uint32_t width, uint32_t height, uint32_t gopSize) {
    const uint32_t w16 = align_up(width, 16);
    const uint32_t h16 = align_up(height, 16);
    StdVideoH264SequenceParameterSet sps = {};
    sps.flags.direct_8x8_inference_flag = 1;
    sps.flags.frame_mbs_only_flag = 1;
    sps.flags.frame_cropping_flag = w16 != width || h16 != height;
    sps.profile_idc = STD_VIDEO_H264_PROFILE_IDC_MAIN;
    sps.level_idc = STD_VIDEO_H264_LEVEL_IDC_4_1;
    sps.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
    sps.seq_parameter_set_id = 0;
    sps.bit_depth_luma_minus8 = 0;
    sps.bit_depth_chroma_minus8 = 0;
    // A GOP of up to 2^16 pictures numbers its frames without wrapping; longer
    // ones wrap frame_num and the POC LSBs, which decoders follow.
    sps.log2_max_frame_num_minus4 = uint8_t(log2_field(gopSize));
    sps.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_0;
    sps.log2_max_pic_order_cnt_lsb_minus4 = uint8_t(log2_field(uint32_t(std::min<uint64_t>(2ull * gopSize, 0xFFFFFFFFu))));
    sps.max_num_ref_frames = 1;
    sps.pic_width_in_mbs_minus1 = w16 / 16 - 1;
    sps.pic_height_in_map_units_minus1 = h16 / 16 - 1;
    if (sps.flags.frame_cropping_flag) {
        sps.frame_crop_right_offset = (w16 - width) / 2;
        sps.frame_crop_bottom_offset = (h16 - height) / 2;
    }
    return sps;
}

StdVideoH264PictureParameterSet vk_video_picture_parameter_set() {
    StdVideoH264PictureParameterSet pps = {};
    pps.flags.deblocking_filter_control_present_flag = 1;
    pps.flags.entropy_coding_mode_flag = 1;
    return pps;
}

VideoSession* vk_create_video_session(GraphicsDevice* device, uint32_t width, uint32_t height, uint32_t bitrate, uint32_t frameRate,
                                      uint32_t gopSize) {
    if (!has_any_flag(device->mCapabilities, EDeviceCapability::VideoEncode)) {
        VORN_ASSERT_FAIL("Vulkan API: The device has no video encode.");
        return nullptr;
    }
    // A GOP of 0 pictures has no IDR to advance to.
    if (gopSize == 0) {
        VORN_ASSERT_FAIL("Vulkan API: gopSize must be at least 1.");
        return nullptr;
    }
    if (!size_is_usable(device, width, height) || !references_are_usable(device)) return nullptr;
    if (bitrate == 0 || frameRate == 0) {
        VORN_ASSERT_FAIL("Vulkan API: A video session needs a bitrate and a frame rate of at least 1, not %u and %u.", bitrate, frameRate);
        return nullptr;
    }
    if (!uses_bitrate(device->mVideo.rateControlMode))
        VORN_LOG_WARNING("Vulkan API",
                         "The device offers neither constant nor variable bitrate control for H.264 encode: the session uses the "
                         "driver's default rate control, which takes no bitrate or frame rate.");
    bitrate = usable_bitrate(device, bitrate);
    Allocator* allocator = get_graphics_allocator();
    VideoSession* s = vk_new_record<VideoSession>(allocator, "video session", allocator, device);
    if (s == nullptr) return nullptr;
    s->mWidth = width;
    s->mHeight = height;
    s->mGopSize = gopSize;
    build_rate_control(s, bitrate, frameRate);
    const bool created = create_dpb_pictures(s) && create_vulkan_session(s) && bind_session_memory(s) && create_parameters(s) &&
                         create_feedback_pool(s);
    if (!created) {
        vk_destroy_video_session(s);
        return nullptr;
    }
    vk_get_encoded_session_parameters(s);
    return s;
}

namespace {

// The Vulkan session with its memory and parameters, without the pictures,
// the feedback pool or the coding state the wrapper keeps.
void destroy_vulkan_session(VideoSession* s) {
    GraphicsDevice* device = s->mDevice;
    const VkVideoEncodeDevice& v = device->mVideo;
    if (s->mParameters != VK_NULL_HANDLE) v.destroyVideoSessionParameters(device->mDevice, s->mParameters, vk_allocation_callbacks());
    s->mParameters = VK_NULL_HANDLE;
    for (const VideoSession::Memory& memory : s->mMemory) vk_free_memory(device, memory.memory, memory.size, memory.type);
    s->mMemory.clear();
    if (s->mSession != VK_NULL_HANDLE) v.destroyVideoSession(device->mDevice, s->mSession, vk_allocation_callbacks());
    s->mSession = VK_NULL_HANDLE;
}

}  // namespace

bool vk_remake_video_session(VideoSession* s) {
    destroy_vulkan_session(s);
    s->mRemakePending = true;
    s->mEncodeRecorded = false;
    if (!create_vulkan_session(s) || !bind_session_memory(s) || !create_parameters(s)) {
        destroy_vulkan_session(s);
        VORN_LOG_ERROR("Vulkan API", "The video session could not be made again; the next encode tries once more.");
        return false;
    }
    s->mRemakePending = false;
    // A new session: reset and given its rate control by its first encode,
    // which is an IDR picture. idr_pic_id goes on from the old session's, so
    // that IDR pictures back to back in the stream still differ in it.
    s->mFirstEncodePending = true;
    s->mRateControlDirty = true;
    s->mGopPosition = 0;
    s->mSlotValid[0] = false;
    s->mSlotValid[1] = false;
    s->mAppliedRateControl.info = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_INFO_KHR};
    s->mAppliedRateControl.info.rateControlMode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
    s->mAppliedRateControl.link();
    vk_get_encoded_session_parameters(s);
    return true;
}

void vk_destroy_video_session(VideoSession* s) {
    GraphicsDevice* device = s->mDevice;
    if (s->mFeedbackPool != VK_NULL_HANDLE) vkDestroyQueryPool(device->mDevice, s->mFeedbackPool, vk_allocation_callbacks());
    destroy_vulkan_session(s);
    for (Texture* picture : s->mDpb)
        if (picture != nullptr) destroy_texture(picture);
    s->mParameterSets.deallocate();
    s->mMemory.deallocate();
    make_delete(s->mOwner, s);
}

void vk_get_encoded_session_parameters(VideoSession* s) {
    const VkVideoEncodeDevice& v = s->mDevice->mVideo;
    VkVideoEncodeH264SessionParametersGetInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_GET_INFO_KHR};
    h264.writeStdSPS = VK_TRUE;
    h264.writeStdPPS = VK_TRUE;
    h264.stdSPSId = 0;
    h264.stdPPSId = 0;
    VkVideoEncodeSessionParametersGetInfoKHR info = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_GET_INFO_KHR, &h264};
    info.videoSessionParameters = s->mParameters;
    VkVideoEncodeH264SessionParametersFeedbackInfoKHR h264Feedback = {
        VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_FEEDBACK_INFO_KHR};
    VkVideoEncodeSessionParametersFeedbackInfoKHR feedback = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_SESSION_PARAMETERS_FEEDBACK_INFO_KHR,
                                                              &h264Feedback};
    // Parameter sets the driver did not write are none: an IDR picture is
    // never handed out behind zeros.
    size_t size = 0;
    bool fetched = vk_check(v.getEncodedVideoSessionParameters(s->mDevice->mDevice, &info, &feedback, &size, nullptr),
                            "Vulkan API: Failed to get the encoded video session parameters.");
    s->mParameterSets.resize(fetched ? uint32_t(size) : 0);
    size = s->mParameterSets.size();
    if (size != 0)
        fetched = vk_check(v.getEncodedVideoSessionParameters(s->mDevice->mDevice, &info, &feedback, &size, s->mParameterSets.data()),
                           "Vulkan API: Failed to get the encoded video session parameters.");
    s->mParameterSets.resize(fetched ? uint32_t(size) : 0);
}

const uint8_t* vk_get_video_session_parameters(VideoSession* s, uint32_t* outLength) {
    *outLength = s->mParameterSets.size();
    return s->mParameterSets.data();
}

void VideoRateControl::link() {
    info.pNext = &h264;
    h264.pNext = nullptr;
    layer.pNext = &h264Layer;
    h264Layer.pNext = nullptr;
    const bool layered = uses_bitrate(info.rateControlMode);
    info.layerCount = layered ? 1 : 0;
    info.pLayers = layered ? &layer : nullptr;
}

void vk_set_video_bitrate(VideoSession* s, uint32_t bitrate) {
    if (bitrate == 0) {
        VORN_ASSERT_FAIL("Vulkan API: A bitrate of 0 bits a second is refused; the bitrate stays as it was.");
        return;
    }
    bitrate = usable_bitrate(s->mDevice, bitrate);
    s->mRateControl.layer.averageBitrate = bitrate;
    s->mRateControl.layer.maxBitrate = bitrate;
    // The driver's default rate control takes no bitrate: nothing to send.
    s->mRateControlDirty = s->mRateControlDirty || uses_bitrate(s->mRateControl.info.rateControlMode);
}

void vk_set_video_frame_rate(VideoSession* s, uint32_t frameRate) {
    if (frameRate == 0) {
        VORN_ASSERT_FAIL("Vulkan API: A frame rate of 0 frames a second is refused; the frame rate stays as it was.");
        return;
    }
    s->mRateControl.layer.frameRateNumerator = frameRate;
    s->mRateControl.layer.frameRateDenominator = 1;
    s->mRateControlDirty = s->mRateControlDirty || uses_bitrate(s->mRateControl.info.rateControlMode);
}

void vk_force_video_idr_frame(VideoSession* s) { s->mGopPosition = 0; }

bool vk_is_next_video_frame_idr(VideoSession* s) { return s->mGopPosition == 0; }

void vk_get_video_input_size(VideoSession* s, uint32_t* outWidth, uint32_t* outHeight) {
    const VkExtent2D granularity = s->mDevice->mVideo.inputGranularity;
    *outWidth = round_up(s->mWidth, granularity.width);
    *outHeight = round_up(s->mHeight, granularity.height);
}

}  // namespace vorn
