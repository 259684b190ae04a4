#include "emulators/vulkan_layer/video/video_commands.h"

#include <algorithm>

#include "emulators/vulkan_layer/video/video_capabilities.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_diagnostics.h"
#include "emulators/vulkan_layer/video/video_recording.h"

namespace vorn::vulkan_layer {

namespace {

uint32_t align16(uint32_t value) { return (value + 15u) & ~15u; }
uint32_t align_to(uint32_t value, uint32_t granularity) { return (value + granularity - 1) / granularity * granularity; }

SessionRateControl rate_control_of(const VkVideoEncodeRateControlInfoKHR& info) {
    SessionRateControl control;
    control.mode = info.rateControlMode;
    h264::RateControlSettings& settings = control.settings;
    StatedRateControl& stated = control.stated;
    stated.mode = info.rateControlMode;
    stated.layerCount = info.layerCount;
    stated.virtualBufferSizeInMs = info.virtualBufferSizeInMs;
    stated.initialVirtualBufferSizeInMs = info.initialVirtualBufferSizeInMs;
    if (auto* h264 = static_cast<const VkVideoEncodeH264RateControlInfoKHR*>(
            find_in_chain(info.pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_RATE_CONTROL_INFO_KHR))) {
        stated.h264 = true;
        stated.h264Flags = h264->flags;
        stated.gopFrameCount = h264->gopFrameCount;
        stated.idrPeriod = h264->idrPeriod;
        stated.consecutiveBFrameCount = h264->consecutiveBFrameCount;
        stated.temporalLayerCount = h264->temporalLayerCount;
    }
    if (info.layerCount > 0 && info.pLayers != nullptr) {
        const VkVideoEncodeRateControlLayerInfoKHR& layer = info.pLayers[0];
        settings.bitrate = layer.averageBitrate;
        settings.frameRateNumerator = layer.frameRateNumerator;
        settings.frameRateDenominator = layer.frameRateDenominator;
        stated.averageBitrate = layer.averageBitrate;
        stated.maxBitrate = layer.maxBitrate;
        stated.frameRateNumerator = layer.frameRateNumerator;
        stated.frameRateDenominator = layer.frameRateDenominator;
        if (auto* h264 = static_cast<const VkVideoEncodeH264RateControlLayerInfoKHR*>(
                find_in_chain(layer.pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_RATE_CONTROL_LAYER_INFO_KHR))) {
            if (h264->useMinQp) settings.minQp = std::min(h264->minQp.qpI, h264->minQp.qpP);
            if (h264->useMaxQp) settings.maxQp = std::max(h264->maxQp.qpI, h264->maxQp.qpP);
            stated.h264Layer = true;
            stated.useMinQp = h264->useMinQp;
            stated.minQp[0] = h264->minQp.qpI;
            stated.minQp[1] = h264->minQp.qpP;
            stated.minQp[2] = h264->minQp.qpB;
            stated.useMaxQp = h264->useMaxQp;
            stated.maxQp[0] = h264->maxQp.qpI;
            stated.maxQp[1] = h264->maxQp.qpP;
            stated.maxQp[2] = h264->maxQp.qpB;
            stated.useMaxFrameSize = h264->useMaxFrameSize;
            stated.maxFrameSize[0] = h264->maxFrameSize.frameISize;
            stated.maxFrameSize[1] = h264->maxFrameSize.framePSize;
            stated.maxFrameSize[2] = h264->maxFrameSize.frameBSize;
        }
    }
    settings.virtualBufferMs = info.virtualBufferSizeInMs;
    settings.initialVirtualBufferMs = info.initialVirtualBufferSizeInMs;
    return control;
}

// The rules a rate-control structure follows wherever it is given (a begin or
// a control); each one broken is reported.
void check_rate_control(const VkVideoEncodeRateControlInfoKHR& info, const char* command) {
    const VideoEncodeLimits limits = video_encode_limits();
    const uint32_t mode = info.rateControlMode;
    const bool bitrateModes =
        mode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR || mode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_VBR_BIT_KHR;
    if (mode != VK_VIDEO_ENCODE_RATE_CONTROL_MODE_DEFAULT_KHR && (limits.rateControlModes & mode) == 0)
        report_usage_error("VUID-VkVideoEncodeRateControlInfoKHR-rateControlMode-08244",
                           "%s: rate control mode 0x%x is not among the modes 0x%x the profile offers.", command, mode,
                           limits.rateControlModes);
    if (!bitrateModes && info.layerCount != 0)
        report_usage_error("VUID-VkVideoEncodeRateControlInfoKHR-rateControlMode-08248",
                           "%s: rate control mode 0x%x with %u layers (it takes none).", command, mode, info.layerCount);
    if (bitrateModes && info.layerCount == 0)
        report_usage_error("VUID-VkVideoEncodeRateControlInfoKHR-rateControlMode-08275",
                           "%s: rate control mode 0x%x without layers.", command, mode);
    if (info.layerCount > 1)
        report_usage_error("VUID-VkVideoEncodeRateControlInfoKHR-layerCount-08245", "%s: %u rate control layers (at most 1).",
                           command, info.layerCount);
    for (uint32_t i = 0; i < info.layerCount && info.pLayers != nullptr; ++i) {
        const VkVideoEncodeRateControlLayerInfoKHR& layer = info.pLayers[i];
        if (layer.averageBitrate < 1 || layer.averageBitrate > limits.maxBitrate ||
            layer.maxBitrate < 1 || layer.maxBitrate > limits.maxBitrate)
            report_usage_error("VUID-VkVideoEncodeRateControlInfoKHR-pLayers-08276",
                               "%s: layer %u bitrates %llu and %llu are not between 1 and the maximum %llu.", command, i,
                               (unsigned long long)layer.averageBitrate, (unsigned long long)layer.maxBitrate,
                               (unsigned long long)limits.maxBitrate);
        if (mode == VK_VIDEO_ENCODE_RATE_CONTROL_MODE_CBR_BIT_KHR && layer.averageBitrate != layer.maxBitrate)
            report_usage_error("VUID-VkVideoEncodeRateControlInfoKHR-rateControlMode-08356",
                               "%s: constant bitrate with an average of %llu and a maximum of %llu.", command,
                               (unsigned long long)layer.averageBitrate, (unsigned long long)layer.maxBitrate);
        if (layer.frameRateNumerator == 0 || layer.frameRateDenominator == 0)
            report_usage_error("VUID-VkVideoEncodeRateControlLayerInfoKHR-frameRateNumerator-08350",
                               "%s: layer %u frame rate %u/%u.", command, i, layer.frameRateNumerator, layer.frameRateDenominator);
    }
}

// Without separate reference images, every picture a scope binds is a layer of one image.
void check_reference_images(VideoDevice* video, const VkVideoBeginCodingInfoKHR& info) {
    if ((video_encode_limits().capabilityFlags & VK_VIDEO_CAPABILITY_SEPARATE_REFERENCE_IMAGES_BIT_KHR) != 0) return;
    VkImage first = VK_NULL_HANDLE;
    for (uint32_t i = 0; i < info.referenceSlotCount; ++i) {
        const VkVideoPictureResourceInfoKHR* resource = info.pReferenceSlots[i].pPictureResource;
        const PictureView* view = resource != nullptr ? video->find_view(resource->imageViewBinding) : nullptr;
        if (view == nullptr) continue;
        if (first == VK_NULL_HANDLE) first = view->image;
        if (view->image != first) {
            report_usage_error("VUID-VkVideoBeginCodingInfoKHR-flags-07244",
                               "vkCmdBeginVideoCodingKHR: reference slot %u names another image than slot 0, and the profile "
                               "offers no separate reference images.",
                               i);
            return;
        }
    }
}

VKAPI_ATTR void VKAPI_CALL CmdBeginVideoCodingKHR(VkCommandBuffer commandBuffer, const VkVideoBeginCodingInfoKHR* info) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::lock_guard<std::mutex> lock(video->mutex);
    CommandBufferVideo& recording = video->command_buffer(commandBuffer);
    recording.session = video->find_session(info->videoSession);
    recording.parameters = video->find_parameters(info->videoSessionParameters);
    check_reference_images(video, *info);
    if (recording.session == nullptr) return;
    // Whether the begin states the session's rate control is known only when it runs.
    auto job = std::make_unique<VideoJob>();
    job->kind = VideoJob::EKind::Begin;
    job->session = recording.session;
    job->segment = uint32_t(recording.segments.size());
    if (auto* rate = static_cast<const VkVideoEncodeRateControlInfoKHR*>(
            find_in_chain(info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_INFO_KHR))) {
        check_rate_control(*rate, "vkCmdBeginVideoCodingKHR");
        job->hasRateControl = true;
        job->rateControl = rate_control_of(*rate);
    }
    recording.jobs.push_back(std::move(job));
}

VKAPI_ATTR void VKAPI_CALL CmdEndVideoCodingKHR(VkCommandBuffer commandBuffer, const VkVideoEndCodingInfoKHR*) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::lock_guard<std::mutex> lock(video->mutex);
    CommandBufferVideo& recording = video->command_buffer(commandBuffer);
    recording.session = nullptr;
    recording.parameters = nullptr;
    recording.activeQueryPool = nullptr;
}

VKAPI_ATTR void VKAPI_CALL CmdControlVideoCodingKHR(VkCommandBuffer commandBuffer, const VkVideoCodingControlInfoKHR* info) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::lock_guard<std::mutex> lock(video->mutex);
    CommandBufferVideo& recording = video->command_buffer(commandBuffer);
    if (recording.session == nullptr) return;
    auto job = std::make_unique<VideoJob>();
    job->kind = VideoJob::EKind::Control;
    job->session = recording.session;
    job->segment = uint32_t(recording.segments.size());
    job->controlFlags = info->flags;
    if ((info->flags & VK_VIDEO_CODING_CONTROL_ENCODE_RATE_CONTROL_BIT_KHR) != 0) {
        if (auto* rate = static_cast<const VkVideoEncodeRateControlInfoKHR*>(
                find_in_chain(info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_RATE_CONTROL_INFO_KHR))) {
            check_rate_control(*rate, "vkCmdControlVideoCodingKHR");
            job->hasRateControl = true;
            job->rateControl = rate_control_of(*rate);
        } else {
            report_usage_error("VUID-VkVideoCodingControlInfoKHR-flags-07018",
                               "vkCmdControlVideoCodingKHR: rate control requested without VkVideoEncodeRateControlInfoKHR.");
        }
    }
    recording.jobs.push_back(std::move(job));
}

// A picture of a video image: the image and array layer a picture resource names.
struct PictureImage {
    VkImage image = VK_NULL_HANDLE;
    const VideoImage* info = nullptr;
    uint32_t layer = 0;
};

bool picture_image(VideoDevice* video, const VkVideoPictureResourceInfoKHR* resource, PictureImage* picture) {
    if (resource == nullptr) return false;
    const PictureView* view = video->find_view(resource->imageViewBinding);
    if (view == nullptr || resource->baseArrayLayer >= view->layerCount) return false;
    picture->image = view->image;
    picture->info = video->find_image(view->image);
    picture->layer = view->baseLayer + resource->baseArrayLayer;
    return picture->info != nullptr && picture->layer < picture->info->layers;
}

// Copies everything the encode codes from, and checks that the pictures it
// names can be read and written whole. False leaves the job invalid.
bool capture_encode(VideoDevice* video, const CommandBufferVideo& recording, const VkVideoEncodeInfoKHR& info,
                    VideoJob::Encode* e, PictureImage* source, PictureImage* reference, PictureImage* setup) {
    VideoSession* session = recording.session;
    if (session == nullptr || recording.parameters == nullptr) return false;
    auto* h264 = static_cast<const VkVideoEncodeH264PictureInfoKHR*>(
        find_in_chain(info.pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_PICTURE_INFO_KHR));
    if (h264 == nullptr || h264->pStdPictureInfo == nullptr || h264->naluSliceEntryCount != 1 ||
        h264->pNaluSliceEntries == nullptr || h264->pNaluSliceEntries[0].pStdSliceHeader == nullptr)
        return false;
    const StdVideoEncodeH264PictureInfo& picture = *h264->pStdPictureInfo;
    const StdVideoEncodeH264SliceHeader& slice = *h264->pNaluSliceEntries[0].pStdSliceHeader;

    auto pps = recording.parameters->pps.find({picture.seq_parameter_set_id, picture.pic_parameter_set_id});
    auto sps = recording.parameters->sps.find(picture.seq_parameter_set_id);
    if (pps == recording.parameters->pps.end() || sps == recording.parameters->sps.end()) return false;
    e->sps = sps->second;
    e->pps = pps->second;

    const VkExtent2D extent = info.srcPictureResource.codedExtent;
    const VideoEncodeLimits limits = video_encode_limits();
    if (extent.width % 2 != 0 || extent.height % 2 != 0 || extent.width < limits.minCodedExtent.width ||
        extent.height < limits.minCodedExtent.height || extent.width > session->maxCodedExtent.width ||
        extent.height > session->maxCodedExtent.height)
        return false;
    if (align16(extent.width) / 16 != e->sps.sps.pic_width_in_mbs_minus1 + 1 ||
        align16(extent.height) / 16 != e->sps.sps.pic_height_in_map_units_minus1 + 1)
        return false;
    e->codedExtent = extent;

    // The source must hold the coded region; pictures of the DPB whole macroblocks.
    if (!picture_image(video, &info.srcPictureResource, source)) return false;
    const VkOffset2D offset = info.srcPictureResource.codedOffset;
    if (offset.x < 0 || offset.y < 0 || offset.x % 2 != 0 || offset.y % 2 != 0 ||
        uint32_t(offset.x) + extent.width > source->info->extent.width ||
        uint32_t(offset.y) + extent.height > source->info->extent.height)
        return false;
    // The coding reads the source in blocks of the input granularity (up to
    // whole macroblocks): texels past the coded extent count when the image
    // has them, and are the edge's repeated when it does not.
    const VkExtent2D granular = {std::min(align_to(extent.width, limits.inputGranularity.width), align16(extent.width)),
                                 std::min(align_to(extent.height, limits.inputGranularity.height), align16(extent.height))};
    e->sourceCoversGranularity = uint32_t(offset.x) + granular.width <= source->info->extent.width &&
                                 uint32_t(offset.y) + granular.height <= source->info->extent.height;
    e->sourceExtent = e->sourceCoversGranularity ? granular : extent;
    const auto holds_macroblocks = [&](const PictureImage& p) {
        return p.info->stored.width >= align16(extent.width) && p.info->stored.height >= align16(extent.height);
    };

    e->setupSlot = -1;
    if (info.pSetupReferenceSlot != nullptr) {
        const int32_t slot = info.pSetupReferenceSlot->slotIndex;
        if (slot < 0 || uint32_t(slot) >= session->maxDpbSlots) return false;
        if (!picture_image(video, info.pSetupReferenceSlot->pPictureResource, setup) || !holds_macroblocks(*setup)) return false;
        e->setupSlot = slot;
    }

    e->referenceSlot = -1;
    if (slice.slice_type == STD_VIDEO_H264_SLICE_TYPE_P) {
        // The picture P_Skip copies: the slot RefPicList0[0] names.
        if (picture.pRefLists == nullptr) return false;
        const int32_t slot = picture.pRefLists->RefPicList0[0];
        const VkVideoReferenceSlotInfoKHR* named = nullptr;
        for (uint32_t i = 0; i < info.referenceSlotCount; ++i)
            if (info.pReferenceSlots[i].slotIndex == slot) named = &info.pReferenceSlots[i];
        if (named == nullptr || uint32_t(slot) >= session->maxDpbSlots) return false;
        if (!picture_image(video, named->pPictureResource, reference) || !holds_macroblocks(*reference)) return false;
        e->referenceSlot = slot;
    } else if (slice.slice_type != STD_VIDEO_H264_SLICE_TYPE_I) {
        return false;
    }

    e->picture = picture;
    e->hasLists = picture.pRefLists != nullptr;
    if (e->hasLists) {
        const StdVideoEncodeH264ReferenceListsInfo& lists = *picture.pRefLists;
        e->lists = lists;
        if (lists.pRefList0ModOperations != nullptr)
            e->list0Modifications.assign(lists.pRefList0ModOperations, lists.pRefList0ModOperations + lists.refList0ModOpCount);
        if (lists.pRefList1ModOperations != nullptr)
            e->list1Modifications.assign(lists.pRefList1ModOperations, lists.pRefList1ModOperations + lists.refList1ModOpCount);
        if (lists.pRefPicMarkingOperations != nullptr)
            e->markings.assign(lists.pRefPicMarkingOperations, lists.pRefPicMarkingOperations + lists.refPicMarkingOpCount);
    }
    e->slice = slice;
    e->slice.pWeightTable = nullptr;
    e->constantQp = h264->pNaluSliceEntries[0].constantQp;
    e->dstRange = info.dstBufferRange;
    return info.dstBuffer != VK_NULL_HANDLE && info.dstBufferRange != 0;
}

VkBufferImageCopy plane_copy(VkDeviceSize offset, uint32_t rowLength, VkImageAspectFlagBits plane, uint32_t layer,
                             VkOffset2D imageOffset, VkExtent2D extent) {
    VkBufferImageCopy copy = {};
    copy.bufferOffset = offset;
    copy.bufferRowLength = rowLength;
    copy.imageSubresource = {VkImageAspectFlags(plane), 0, layer, 1};
    copy.imageOffset = {imageOffset.x, imageOffset.y, 0};
    copy.imageExtent = {extent.width, extent.height, 1};
    return copy;
}

// The two plane regions of a 4:2:0 picture of extent at offset in layer
// memory, rows packed.
void picture_copies(VkDeviceSize offset, uint32_t layer, VkOffset2D imageOffset, VkExtent2D extent, VkBufferImageCopy copies[2]) {
    copies[0] = plane_copy(offset, extent.width, VK_IMAGE_ASPECT_PLANE_0_BIT, layer, imageOffset, extent);
    copies[1] = plane_copy(offset + VkDeviceSize(extent.width) * extent.height, extent.width / 2, VK_IMAGE_ASPECT_PLANE_1_BIT,
                           layer, {imageOffset.x / 2, imageOffset.y / 2}, {extent.width / 2, extent.height / 2});
}

// Records the encode's copies around the split: its pictures into layer
// memory at the end of the current part, the coded bytes and the
// reconstruction out at the start of the new segment. False when no segment
// could be begun (nothing is recorded then).
bool record_encode(VideoDevice* video, VkCommandBuffer commandBuffer, const VkVideoEncodeInfoKHR& info, const VideoJob& job,
                   const PictureImage& source, const PictureImage& reference, const PictureImage& setup) {
    const VideoDispatch& n = video->next;
    const VideoSession& session = *job.session;
    const VkExtent2D extent = job.encode.codedExtent;
    const VkExtent2D whole = {align16(extent.width), align16(extent.height)};
    const VkCommandBuffer before = video->recording_target_locked(commandBuffer);
    const VkCommandBuffer after = start_segment(video, commandBuffer);
    if (after == VK_NULL_HANDLE) return false;

    // Earlier encodes' writes (bitstream, reconstructions) come before this one's copies.
    VkMemoryBarrier earlier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    earlier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    earlier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    n.CmdPipelineBarrier(before, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &earlier, 0, nullptr, 0, nullptr);
    VkBufferImageCopy copies[2];
    picture_copies(session.sourceOffset, source.layer, info.srcPictureResource.codedOffset, job.encode.sourceExtent, copies);
    n.CmdCopyImageToBuffer(before, source.image, VK_IMAGE_LAYOUT_GENERAL, session.staging, 2, copies);
    if (job.encode.referenceSlot >= 0) {
        picture_copies(session.referenceOffset, reference.layer, {0, 0}, whole, copies);
        n.CmdCopyImageToBuffer(before, reference.image, VK_IMAGE_LAYOUT_GENERAL, session.staging, 2, copies);
    }
    // The part ends here: the layer reads the pictures once it has completed.
    VkBufferMemoryBarrier toHost = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = session.staging;
    toHost.offset = 0;
    toHost.size = VK_WHOLE_SIZE;
    n.CmdPipelineBarrier(before, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &toHost, 0, nullptr);

    // The new segment starts with the results, which the host wrote before
    // submitting it. The bytes past those written are left undefined, as any
    // encoder may.
    VkBufferCopy bytes = {session.codedOffset, info.dstBufferOffset, std::min(info.dstBufferRange, session.codedCapacity)};
    n.CmdCopyBuffer(after, session.staging, info.dstBuffer, 1, &bytes);
    if (job.encode.setupSlot >= 0) {
        picture_copies(session.reconstructionOffset, setup.layer, {0, 0}, whole, copies);
        n.CmdCopyBufferToImage(after, session.staging, setup.image, VK_IMAGE_LAYOUT_GENERAL, 2, copies);
    }
    return true;
}

VKAPI_ATTR void VKAPI_CALL CmdEncodeVideoKHR(VkCommandBuffer commandBuffer, const VkVideoEncodeInfoKHR* info) {
    VideoDevice* video = find_video_device(commandBuffer);
    std::lock_guard<std::mutex> lock(video->mutex);
    CommandBufferVideo& recording = video->command_buffer(commandBuffer);
    auto job = std::make_unique<VideoJob>();
    job->kind = VideoJob::EKind::Encode;
    job->session = recording.session;
    job->segment = uint32_t(recording.segments.size());
    count_video_object(EVideoCounter::EncodeCommands, 1);
    if (recording.activeQueryPool != nullptr) {
        job->queryPool = recording.activeQueryPool;
        job->firstQuery = recording.activeQuery;
        job->queryCount = 1;
    }
    PictureImage source, reference, setup;
    // An encode that cannot be recorded runs no commands: it only reports an error.
    job->encode.valid = records_video(video, commandBuffer) &&
                        capture_encode(video, recording, *info, &job->encode, &source, &reference, &setup) &&
                        record_encode(video, commandBuffer, *info, *job, source, reference, setup);
    recording.jobs.push_back(std::move(job));
}

const LayerFunction kFunctions[] = {
    {"vkCmdBeginVideoCodingKHR", reinterpret_cast<PFN_vkVoidFunction>(&CmdBeginVideoCodingKHR)},
    {"vkCmdEndVideoCodingKHR", reinterpret_cast<PFN_vkVoidFunction>(&CmdEndVideoCodingKHR)},
    {"vkCmdControlVideoCodingKHR", reinterpret_cast<PFN_vkVoidFunction>(&CmdControlVideoCodingKHR)},
    {"vkCmdEncodeVideoKHR", reinterpret_cast<PFN_vkVoidFunction>(&CmdEncodeVideoKHR)},
};

}  // namespace

const LayerFunction* video_command_functions(uint32_t* count) {
    *count = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
    return kFunctions;
}

}  // namespace vorn::vulkan_layer
