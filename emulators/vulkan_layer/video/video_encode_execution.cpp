#include "emulators/vulkan_layer/video/video_encode_execution.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "emulators/vulkan_layer/h264/picture.h"
#include "emulators/vulkan_layer/h264/picture_coder.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_diagnostics.h"
#include "emulators/vulkan_layer/video/video_query_pool.h"

namespace vorn::vulkan_layer {

namespace {

// The QP of a picture coded without rate control of the application's choosing.
constexpr int kDefaultQp = 26;

VideoEmulationEncode encode_record(const VideoJob::Encode& e) {
    VideoEmulationEncode record = {};
    record.setupSlot = e.setupSlot;
    record.referenceSlot = e.referenceSlot;
    record.pictureType = uint32_t(e.picture.primary_pic_type);
    record.frameNum = e.picture.frame_num;
    record.picOrderCnt = e.picture.PicOrderCnt;
    record.sourceCoversGranularity = e.sourceCoversGranularity ? 1 : 0;
    return record;
}

void finish_encode(const VideoJob& job, VideoEmulationEncode record) {
    if (job.queryPool != nullptr) complete_query(job.queryPool, job.firstQuery, record.status, record.bytes,
                                                 job.encode.sps.overridden || job.encode.pps.overridden);
    log_video_encode(record);
}

}  // namespace

void run_begin(const VideoJob& job) {
    VideoSession& session = *job.session;
    std::lock_guard<std::mutex> lock(session.mutex);
    const StatedRateControl& current = session.rateControl.stated;
    session.scopeValid = true;
    if (!job.hasRateControl && current.mode != VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR) {
        report_usage_error("VUID-vkCmdBeginVideoCodingKHR-pBeginInfo-08253",
                           "a coding scope began without rate control while the session's mode is 0x%x; its coding is refused.",
                           current.mode);
        session.scopeValid = false;
    } else if (job.hasRateControl && !(job.rateControl.stated == current)) {
        report_usage_error("VUID-vkCmdBeginVideoCodingKHR-pBeginInfo-08254",
                           "a coding scope began with rate control (mode 0x%x, %llu bit/s, %u/%u frames/s) other than the "
                           "session's (mode 0x%x, %llu bit/s, %u/%u frames/s); its coding is refused.",
                           job.rateControl.stated.mode, (unsigned long long)job.rateControl.stated.averageBitrate,
                           job.rateControl.stated.frameRateNumerator, job.rateControl.stated.frameRateDenominator, current.mode,
                           (unsigned long long)current.averageBitrate, current.frameRateNumerator, current.frameRateDenominator);
        session.scopeValid = false;
    }
}

void run_control(const VideoJob& job) {
    VideoSession& session = *job.session;
    std::lock_guard<std::mutex> lock(session.mutex);
    if (!session.scopeValid) return;
    VideoEmulationControl record = {};
    record.flags = job.controlFlags;
    if ((job.controlFlags & VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR) != 0) {
        std::fill(session.slotActive.begin(), session.slotActive.end(), false);
        session.rateControl = SessionRateControl();
    }
    if (job.hasRateControl) {
        const bool wasConstantBitrate = session.rateControl.mode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR;
        session.rateControl = job.rateControl;
        // A new bitrate or frame rate keeps what the controller learnt of the content.
        if (wasConstantBitrate && (job.controlFlags & VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR) == 0)
            session.rateController.update(job.rateControl.settings);
        else
            session.rateController.reset(job.rateControl.settings);
    }
    record.rateControlMode = uint32_t(session.rateControl.mode);
    record.averageBitrate = session.rateControl.settings.bitrate;
    record.frameRateNumerator = session.rateControl.settings.frameRateNumerator;
    record.frameRateDenominator = session.rateControl.settings.frameRateDenominator;
    log_video_control(record);
}

void report_failed_encode(const VideoJob& job) {
    VideoEmulationEncode record = encode_record(job.encode);
    record.status = VK_QUERY_RESULT_STATUS_ERROR_KHR;
    finish_encode(job, record);
}

void run_encode(VideoJob& job) {
    const auto start = std::chrono::steady_clock::now();
    VideoSession& session = *job.session;
    VideoJob::Encode& e = job.encode;
    VideoEmulationEncode record = encode_record(e);
    record.status = VK_QUERY_RESULT_STATUS_ERROR_KHR;

    std::lock_guard<std::mutex> lock(session.mutex);
    const bool referenceReady = e.referenceSlot < 0 || session.slotActive[size_t(e.referenceSlot)];
    if (session.mapped == nullptr || !referenceReady || !session.scopeValid) {
        if (e.setupSlot >= 0) session.slotActive[size_t(e.setupSlot)] = false;
        return finish_encode(job, record);
    }

    const int widthMbs = int(e.sps.sps.pic_width_in_mbs_minus1 + 1);
    const int heightMbs = int(e.sps.sps.pic_height_in_map_units_minus1 + 1);
    h264::Picture source;
    source.resize_in_macroblocks(widthMbs, heightMbs);
    h264::picture_from_nv12(session.mapped + session.sourceOffset, int(e.sourceExtent.width), int(e.sourceExtent.height), &source);
    h264::Picture reference;
    if (e.referenceSlot >= 0) {
        reference.resize_in_macroblocks(widthMbs, heightMbs);
        h264::picture_from_nv12(session.mapped + session.referenceOffset, widthMbs * 16, heightMbs * 16, &reference);
    }

    // The std structures with their pointers aimed at the job's copies.
    const StdVideoH264SequenceParameterSet sps = e.sps.resolve();
    e.lists.pRefList0ModOperations = e.list0Modifications.data();
    e.lists.pRefList1ModOperations = e.list1Modifications.data();
    e.lists.pRefPicMarkingOperations = e.markings.data();
    e.picture.pRefLists = e.hasLists ? &e.lists : nullptr;
    h264::SliceSyntax syntax;
    syntax.sps = &sps;
    syntax.pps = &e.pps.pps;
    syntax.picture = &e.picture;
    syntax.slice = &e.slice;

    const bool intra = e.slice.slice_type == STD_VIDEO_H264_SLICE_TYPE_I;
    const uint64_t room = std::min<uint64_t>(e.dstRange, session.codedCapacity);
    const SessionRateControl& control = session.rateControl;
    int qp = kDefaultQp;
    if (control.mode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DISABLED_BIT_KHR)
        qp = std::clamp(e.constantQp, 0, 51);
    else if (control.mode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR)
        qp = session.rateController.next_qp(intra, e.codedExtent.width, e.codedExtent.height, room * 8);

    std::vector<uint8_t> coded;
    h264::Picture reconstruction;
    for (;;) {
        coded.clear();
        syntax.sliceQp = qp;
        h264::code_picture(syntax, source, e.referenceSlot >= 0 ? &reference : nullptr, &reconstruction, &coded);
        ++record.attempts;
        if (coded.size() <= room || qp == 51) break;
        // Far over: jump; just over: step.
        qp = std::min(51, qp + (coded.size() > 2 * room ? 6 : 2));
    }
    record.qp = qp;
    if (coded.size() <= room) {
        std::memcpy(session.mapped + session.codedOffset, coded.data(), coded.size());
        h264::picture_to_nv12(reconstruction, widthMbs * 16, heightMbs * 16, session.mapped + session.reconstructionOffset);
        record.status = VK_QUERY_RESULT_STATUS_COMPLETE_KHR;
        record.bytes = uint32_t(coded.size());
        if (control.mode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR) session.rateController.picture_coded(intra, qp, coded.size() * 8);
    } else {
        record.status = VK_QUERY_RESULT_STATUS_INSUFFICIENT_BITSTREAM_BUFFER_RANGE_KHR;
    }
    if (e.setupSlot >= 0) session.slotActive[size_t(e.setupSlot)] = record.status == VK_QUERY_RESULT_STATUS_COMPLETE_KHR;
    record.codingMicroseconds =
        uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    finish_encode(job, record);
}

}  // namespace vorn::vulkan_layer
