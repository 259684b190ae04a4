#include "gfx/vulkan/vk_video_encode.h"

#include <vk_video/vulkan_video_codec_h264std_encode.h>

#include <algorithm>
#include <iterator>

#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

namespace {

VkVideoPictureResourceInfoKHR picture_resource(const VideoSession* s, const Texture* texture, uint32_t layer = 0) {
    VkVideoPictureResourceInfoKHR resource = {VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR};
    resource.codedOffset = {0, 0};
    resource.codedExtent = {s->mWidth, s->mHeight};
    resource.baseArrayLayer = layer;
    resource.imageViewBinding = texture->mView;
    return resource;
}

VkVideoPictureResourceInfoKHR dpb_resource(const VideoSession* s, uint32_t slot) {
    const VideoDpbPicture picture = vk_video_dpb_picture(s, slot);
    return picture_resource(s, picture.texture, picture.layer);
}

StdVideoEncodeH264ReferenceInfo reference_info(const VideoSession* s, uint32_t position) {
    StdVideoEncodeH264ReferenceInfo info = {};
    info.primary_pic_type = position == 0 ? STD_VIDEO_H264_PICTURE_TYPE_IDR : STD_VIDEO_H264_PICTURE_TYPE_P;
    info.FrameNum = vk_video_frame_num(s, position);
    info.PicOrderCnt = int32_t(2 * position);
    return info;
}

}  // namespace

const void* vk_video_scope_rate_control(const VideoSession* s) {
    const VideoRateControl& applied = s->mAppliedRateControl;
    return applied.info.rateControlMode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR ? nullptr : &applied.info;
}

void vk_cmdb_control_video_coding(CommandBuffer* cb, VideoSession* s, VkVideoCodingControlFlagsKHR flags) {
    const VkVideoEncodeDevice& v = s->mDevice->mVideo;
    vk_cmdb_flush_barriers(cb);
    VkVideoBeginCodingInfoKHR begin = {VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR, vk_video_scope_rate_control(s)};
    begin.videoSession = s->mSession;
    begin.videoSessionParameters = s->mParameters;
    v.cmdBeginVideoCoding(cb->mCommandBuffer, &begin);
    const bool rateControl = (flags & VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR) != 0;
    VkVideoCodingControlInfoKHR control = {VK_STRUCTURE_TYPE_VIDEO_CODING_CONTROL_INFO_KHR,
                                           rateControl ? &s->mRateControl.info : nullptr};
    control.flags = flags;
    v.cmdControlVideoCoding(cb->mCommandBuffer, &control);
    VkVideoEndCodingInfoKHR end = {VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR};
    v.cmdEndVideoCoding(cb->mCommandBuffer, &end);
    // What the session has from here: a reset returns it to the default.
    if ((flags & VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR) != 0) {
        s->mAppliedRateControl.info.rateControlMode = VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR;
        s->mAppliedRateControl.link();
    }
    if (rateControl) {
        s->mAppliedRateControl = s->mRateControl;
        s->mAppliedRateControl.link();
    }
    vk_get_encoded_session_parameters(s);
}

void vk_video_note_coding_state(CommandBuffer* cb, VideoSession* s) {
    if (cb->mEncodedSession == s) return;
    cb->mEncodedSession = s;
    VideoSession::CodingState& state = s->mBeforeRecording;
    state.firstEncodePending = s->mFirstEncodePending;
    state.rateControlDirty = s->mRateControlDirty;
    state.gopPosition = s->mGopPosition;
    state.slotValid[0] = s->mSlotValid[0];
    state.slotValid[1] = s->mSlotValid[1];
    state.idrPicId = s->mIdrPicId;
    state.applied = s->mAppliedRateControl;
}

bool vk_video_recording_set_control(const VideoSession* s) {
    const VideoSession::CodingState& state = s->mBeforeRecording;
    return (state.firstEncodePending && !s->mFirstEncodePending) || (state.rateControlDirty && !s->mRateControlDirty);
}

void vk_video_restore_coding_state(VideoSession* s) {
    const VideoSession::CodingState& state = s->mBeforeRecording;
    s->mFirstEncodePending = state.firstEncodePending;
    s->mRateControlDirty = state.rateControlDirty;
    s->mGopPosition = state.gopPosition;
    s->mSlotValid[0] = state.slotValid[0];
    s->mSlotValid[1] = state.slotValid[1];
    s->mIdrPicId = state.idrPicId;
    s->mAppliedRateControl = state.applied;
    s->mAppliedRateControl.link();
    s->mEncodeRecorded = false;
}

void vk_cmdb_encode_video_frame(CommandBuffer* cb, VideoSession* s, Texture* input, GraphicsBuffer* bitstream) {
    if (!vk_cmdb_recording(cb)) return;
    // A session that could not be made again after a refusal is tried once
    // more; without one nothing is recorded.
    if (s->mRemakePending && !vk_remake_video_session(s)) {
        VORN_LOG_ERROR("Vulkan API", "The video session is missing; the frame is not encoded.");
        s->mEncodeRecorded = false;
        return;
    }
    vk_video_note_coding_state(cb, s);
    // The device takes bitstream ranges in multiples of its alignment: the
    // encode writes into the largest one the buffer holds.
    const VkDeviceSize alignment = s->mDevice->mVideo.minBitstreamBufferSizeAlignment;
    const VkDeviceSize range = bitstream->mSize / alignment * alignment;
    if (range == 0) {
        VORN_ASSERT_FAIL("Vulkan API: A bitstream buffer of %llu bytes holds no range of the %llu bytes the device encodes into.",
                         (unsigned long long)bitstream->mSize, (unsigned long long)alignment);
        s->mEncodeRecorded = false;
        return;
    }
    // Pictures of the coded size, or padded to the input size, are both the session's.
    uint32_t inputWidth = 0;
    uint32_t inputHeight = 0;
    vk_get_video_input_size(s, &inputWidth, &inputHeight);
    const bool codedSize = input->mWidth == s->mWidth && input->mHeight == s->mHeight;
    const bool inputSize = input->mWidth == inputWidth && input->mHeight == inputHeight;
    if (!codedSize && !inputSize) {
        VORN_ASSERT_FAIL("Vulkan API: The provided image is not the right resolution for the video encoder.");
        // A smaller picture would be read past its edge: nothing is recorded.
        // A larger one is encoded at the session's size.
        if (input->mWidth < s->mWidth || input->mHeight < s->mHeight) {
            s->mEncodeRecorded = false;
            return;
        }
    }
    const VkVideoEncodeDevice& v = s->mDevice->mVideo;
    const uint32_t p = s->mGopPosition;
    const uint32_t setup = p % 2;
    const uint32_t reference = 1 - setup;

    // The encode predicts from the picture the encode before it reconstructed
    // and overwrites the other DPB picture and the bitstream: with more than
    // one encode in a recording it waits for the video coding before it and
    // for the copies still reading what it overwrites.
    VkMemoryBarrier2 coding = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    coding.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    coding.srcAccessMask = VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR;
    coding.dstStageMask = VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR;
    coding.dstAccessMask = VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR | VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR;
    vk_cmdb_add_memory_barrier(cb, coding);

    // The driver's default rate control, which a reset sets, takes no control of its own.
    const VkVideoCodingControlFlagsKHR rateControl =
        s->mRateControl.info.rateControlMode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR ? 0
                                                                                             : VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR;
    if (s->mFirstEncodePending) {
        for (Texture* picture : s->mDpb)
            if (picture != nullptr) vk_cmdb_transition_texture(cb, picture, VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR);
        vk_cmdb_control_video_coding(cb, s, VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR | rateControl);
        s->mFirstEncodePending = false;
        s->mRateControlDirty = false;
        s->mSlotValid[0] = false;
        s->mSlotValid[1] = false;
    } else if (s->mRateControlDirty && rateControl != 0) {
        vk_cmdb_control_video_coding(cb, s, rateControl);
        s->mRateControlDirty = false;
    }

    vk_cmdb_transition_texture(cb, input, VK_IMAGE_LAYOUT_VIDEO_ENCODE_SRC_KHR);
    vk_cmdb_flush_barriers(cb);
    vkCmdResetQueryPool(cb->mCommandBuffer, s->mFeedbackPool, 0, 1);

    const bool idr = p == 0;
    const VkVideoPictureResourceInfoKHR setupPicture = dpb_resource(s, setup);
    const VkVideoPictureResourceInfoKHR referencePicture = dpb_resource(s, reference);
    const StdVideoEncodeH264ReferenceInfo setupInfo = reference_info(s, p);
    const StdVideoEncodeH264ReferenceInfo referenceInfo = reference_info(s, p > 0 ? p - 1 : 0);
    const VkVideoEncodeH264DpbSlotInfoKHR setupSlotInfo = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_DPB_SLOT_INFO_KHR, nullptr, &setupInfo};
    const VkVideoEncodeH264DpbSlotInfoKHR referenceSlotInfo = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_DPB_SLOT_INFO_KHR, nullptr,
                                                               &referenceInfo};

    // Begin: the setup slot (not yet active until it holds a picture) and the reference.
    VkVideoReferenceSlotInfoKHR slots[2] = {{VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR, &setupSlotInfo},
                                            {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR, &referenceSlotInfo}};
    slots[0].slotIndex = s->mSlotValid[setup] ? int32_t(setup) : -1;
    slots[0].pPictureResource = &setupPicture;
    slots[1].slotIndex = int32_t(reference);
    slots[1].pPictureResource = &referencePicture;
    VkVideoBeginCodingInfoKHR begin = {VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR, vk_video_scope_rate_control(s)};
    begin.videoSession = s->mSession;
    begin.videoSessionParameters = s->mParameters;
    begin.referenceSlotCount = p > 0 ? 2 : 1;
    begin.pReferenceSlots = slots;
    vk_cmdb_flush_barriers(cb);
    v.cmdBeginVideoCoding(cb->mCommandBuffer, &begin);
    vkCmdBeginQuery(cb->mCommandBuffer, s->mFeedbackPool, 0, 0);

    StdVideoEncodeH264SliceHeader slice = {};
    slice.first_mb_in_slice = 0;
    slice.slice_type = idr ? STD_VIDEO_H264_SLICE_TYPE_I : STD_VIDEO_H264_SLICE_TYPE_P;
    slice.cabac_init_idc = STD_VIDEO_H264_CABAC_INIT_IDC_0;
    slice.disable_deblocking_filter_idc = STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_DISABLED;
    slice.slice_qp_delta = 0;
    VkVideoEncodeH264NaluSliceInfoKHR nalu = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_NALU_SLICE_INFO_KHR};
    nalu.constantQp = 0;
    nalu.pStdSliceHeader = &slice;

    StdVideoEncodeH264ReferenceListsInfo lists = {};
    std::fill(std::begin(lists.RefPicList0), std::end(lists.RefPicList0), STD_VIDEO_H264_NO_REFERENCE_PICTURE);
    std::fill(std::begin(lists.RefPicList1), std::end(lists.RefPicList1), STD_VIDEO_H264_NO_REFERENCE_PICTURE);
    lists.num_ref_idx_l0_active_minus1 = 0;
    lists.RefPicList0[0] = uint8_t(reference);

    StdVideoEncodeH264PictureInfo picture = {};
    picture.flags.IdrPicFlag = idr;
    // Every IDR picture is a reference (its nal_ref_idc may not be 0), even
    // when no P picture follows it.
    picture.flags.is_reference = s->mGopSize > 1 || idr;
    picture.seq_parameter_set_id = 0;
    picture.pic_parameter_set_id = 0;
    if (idr) {
        // Back-to-back IDR pictures (a GOP of 1, a forced IDR after an IDR)
        // must differ in idr_pic_id.
        picture.idr_pic_id = s->mIdrPicId;
        s->mIdrPicId = uint16_t(s->mIdrPicId ^ 1u);
    }
    picture.primary_pic_type = idr ? STD_VIDEO_H264_PICTURE_TYPE_IDR : STD_VIDEO_H264_PICTURE_TYPE_P;
    picture.frame_num = vk_video_frame_num(s, p);
    picture.PicOrderCnt = int32_t(2 * p);
    picture.pRefLists = p > 0 ? &lists : nullptr;

    VkVideoEncodeH264PictureInfoKHR h264 = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PICTURE_INFO_KHR};
    h264.naluSliceEntryCount = 1;
    h264.pNaluSliceEntries = &nalu;
    h264.pStdPictureInfo = &picture;
    h264.generatePrefixNalu = VK_FALSE;

    VkVideoReferenceSlotInfoKHR setupSlot = {VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR, &setupSlotInfo};
    setupSlot.slotIndex = int32_t(setup);
    setupSlot.pPictureResource = &setupPicture;
    VkVideoEncodeInfoKHR encode = {VK_STRUCTURE_TYPE_VIDEO_ENCODE_INFO_KHR, &h264};
    encode.dstBuffer = bitstream->mBuffer;
    encode.dstBufferOffset = 0;
    encode.dstBufferRange = range;
    encode.srcPictureResource = picture_resource(s, input);
    encode.pSetupReferenceSlot = &setupSlot;
    encode.referenceSlotCount = p > 0 ? 1 : 0;
    encode.pReferenceSlots = p > 0 ? &slots[1] : nullptr;
    v.cmdEncodeVideo(cb->mCommandBuffer, &encode);

    vkCmdEndQuery(cb->mCommandBuffer, s->mFeedbackPool, 0);
    VkVideoEndCodingInfoKHR end = {VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR};
    v.cmdEndVideoCoding(cb->mCommandBuffer, &end);

    s->mSlotValid[setup] = true;
    s->mGopPosition = (p + 1) % s->mGopSize;
    s->mEncodeRecorded = true;
}

uint32_t vk_get_video_encode_stats(VideoSession* s) {
    // Nothing was recorded for the last picture: its query still holds the one before.
    if (!s->mEncodeRecorded) return 0;
    // A lost device encoded nothing, and waiting for its result could last for ever.
    if (vk_is_device_lost(s->mDevice)) return 0;
    // The bytes written, then the result status.
    int32_t result[2] = {0, 0};
    const VkResult read = vkGetQueryPoolResults(s->mDevice->mDevice, s->mFeedbackPool, 0, 1, sizeof result, result, sizeof result,
                                                VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_STATUS_BIT_KHR);
    if (vk_note_device_loss(s->mDevice, read, "vkGetQueryPoolResults")) return 0;
    if (!vk_check(read, "Vulkan API: Failing retrieving video encode stats.")) return 0;
    if (result[1] != VK_QUERY_RESULT_STATUS_COMPLETE_KHR) {
        VORN_ASSERT_FAIL("Vulkan API: The video encode did not complete (status %d).", result[1]);
        return 0;
    }
    return uint32_t(result[0]);
}

}  // namespace vorn
