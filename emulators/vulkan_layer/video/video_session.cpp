#include "emulators/vulkan_layer/video/video_session.h"

#include <vk_video/vulkan_video_codec_h264std_encode.h>

#include <cstring>

#include "emulators/vulkan_layer/h264/parameter_sets.h"
#include "emulators/vulkan_layer/video/video_capabilities.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_diagnostics.h"

namespace vorn::vulkan_layer {

namespace {

constexpr uint32_t kMaxSpsId = 31;
constexpr uint32_t kMaxPpsId = 255;

VkDeviceSize align(VkDeviceSize value, VkDeviceSize alignment) { return (value + alignment - 1) / alignment * alignment; }

VkResult check_session_info(const VideoDevice& video, const VkVideoSessionCreateInfoKHR& info) {
    const VideoEncodeLimits& limits = video_encode_limits();
    if (info.queueFamilyIndex != video.emulatedFamily) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult profile = check_video_profile(info.pVideoProfile);
    if (profile != VK_SUCCESS) return profile;
    if ((info.flags & ~VkVideoSessionCreateFlagsKHR(VK_VIDEO_SESSION_CREATE_ALLOW_ENCODE_PARAMETER_OPTIMIZATIONS_BIT_KHR)) != 0)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (info.pictureFormat != limits.pictureFormat) return VK_ERROR_FORMAT_NOT_SUPPORTED;
    if (info.maxDpbSlots > 0 && info.referencePictureFormat != limits.pictureFormat) return VK_ERROR_FORMAT_NOT_SUPPORTED;
    const VkExtent2D extent = info.maxCodedExtent;
    if (extent.width < limits.minCodedExtent.width || extent.height < limits.minCodedExtent.height ||
        extent.width > limits.maxCodedExtent.width || extent.height > limits.maxCodedExtent.height)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (info.maxDpbSlots > limits.maxDpbSlots || info.maxActiveReferencePictures > limits.maxActiveReferencePictures)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (info.pStdHeaderVersion == nullptr ||
        std::strcmp(info.pStdHeaderVersion->extensionName, VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_EXTENSION_NAME) != 0 ||
        info.pStdHeaderVersion->specVersion > VK_STD_VULKAN_VIDEO_CODEC_H264_ENCODE_SPEC_VERSION)
        return VK_ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateVideoSessionKHR(VkDevice device, const VkVideoSessionCreateInfoKHR* info,
                                                     const VkAllocationCallbacks* allocator, VkVideoSessionKHR* handle) {
    VideoDevice* video = find_video_device(device);
    const VkResult check = check_session_info(*video, *info);
    if (check != VK_SUCCESS) return check;

    auto session = std::make_unique<VideoSession>();
    session->maxCodedExtent = info->maxCodedExtent;
    session->maxDpbSlots = info->maxDpbSlots;
    session->slotActive.assign(info->maxDpbSlots, false);
    // Layer memory: the source as copied (tightly, up to whole macroblocks),
    // the reference and the reconstruction in whole macroblocks, and room for
    // a picture coded far above its raw size.
    const VkDeviceSize width = info->maxCodedExtent.width;
    const VkDeviceSize height = info->maxCodedExtent.height;
    const VkDeviceSize picture = align((width + 15) / 16 * 16 * ((height + 15) / 16 * 16) * 3 / 2, 256);
    session->sourceOffset = 0;
    session->referenceOffset = picture;
    session->reconstructionOffset = session->referenceOffset + picture;
    session->codedOffset = session->reconstructionOffset + picture;
    session->codedCapacity = 2 * picture + 4096;

    VkBufferCreateInfo buffer = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    buffer.size = session->codedOffset + session->codedCapacity;
    buffer.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    buffer.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    const VkResult result = video->next.CreateBuffer(device, &buffer, nullptr, &session->staging);
    if (result != VK_SUCCESS) return result;
    video->next.GetBufferMemoryRequirements(device, session->staging, &session->requirements);
    // The layer reads and writes the pictures through a mapping.
    uint32_t hostTypes = 0;
    constexpr VkMemoryPropertyFlags kHost = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (uint32_t i = 0; i < video->memory.memoryTypeCount; ++i)
        if ((video->memory.memoryTypes[i].propertyFlags & kHost) == kHost) hostTypes |= 1u << i;
    session->requirements.memoryTypeBits &= hostTypes;
    if (session->requirements.memoryTypeBits == 0) {
        video->next.DestroyBuffer(device, session->staging, nullptr);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }

    *handle = reinterpret_cast<VkVideoSessionKHR>(session.get());
    std::lock_guard<std::mutex> lock(video->mutex);
    video->sessions.emplace(*handle, std::move(session));
    count_video_object(EVideoCounter::Sessions, 1);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyVideoSessionKHR(VkDevice device, VkVideoSessionKHR handle, const VkAllocationCallbacks*) {
    VideoDevice* video = find_video_device(device);
    std::unique_ptr<VideoSession> session;
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        auto it = video->sessions.find(handle);
        if (it == video->sessions.end()) return;
        session = std::move(it->second);
        video->sessions.erase(it);
    }
    if (session->mapped != nullptr) video->next.UnmapMemory(device, session->memory);
    video->next.DestroyBuffer(device, session->staging, nullptr);
    count_video_object(EVideoCounter::Sessions, -1);
}

VKAPI_ATTR VkResult VKAPI_CALL GetVideoSessionMemoryRequirementsKHR(VkDevice device, VkVideoSessionKHR handle, uint32_t* count,
                                                                    VkVideoSessionMemoryRequirementsKHR* requirements) {
    VideoDevice* video = find_video_device(device);
    std::lock_guard<std::mutex> lock(video->mutex);
    VideoSession* session = video->find_session(handle);
    if (session == nullptr) return VK_ERROR_UNKNOWN;
    if (requirements == nullptr) {
        *count = 1;
        return VK_SUCCESS;
    }
    if (*count == 0) return VK_INCOMPLETE;
    requirements[0].memoryBindIndex = 0;
    requirements[0].memoryRequirements = session->requirements;
    *count = 1;
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL BindVideoSessionMemoryKHR(VkDevice device, VkVideoSessionKHR handle, uint32_t count,
                                                         const VkBindVideoSessionMemoryInfoKHR* binds) {
    VideoDevice* video = find_video_device(device);
    std::lock_guard<std::mutex> lock(video->mutex);
    VideoSession* session = video->find_session(handle);
    if (session == nullptr) return VK_ERROR_UNKNOWN;
    for (uint32_t i = 0; i < count; ++i) {
        const VkBindVideoSessionMemoryInfoKHR& bind = binds[i];
        if (bind.memoryBindIndex != 0 || session->memory != VK_NULL_HANDLE || bind.memorySize < session->requirements.size ||
            bind.memoryOffset % session->requirements.alignment != 0)
            return VK_ERROR_UNKNOWN;
        VkResult result = video->next.BindBufferMemory(device, session->staging, bind.memory, bind.memoryOffset);
        if (result != VK_SUCCESS) return result;
        void* mapped = nullptr;
        result = video->next.MapMemory(device, bind.memory, bind.memoryOffset, session->requirements.size, 0, &mapped);
        if (result != VK_SUCCESS) return result;
        std::lock_guard<std::mutex> sessionLock(session->mutex);
        session->memory = bind.memory;
        session->mapped = static_cast<uint8_t*>(mapped);
    }
    return VK_SUCCESS;
}

// Adds the sets of an add info to parameters; fails without changing them
// when a set exists already or the object would hold more than it may.
VkResult add_parameter_sets(SessionParameters* parameters, const VkVideoEncodeH264SessionParametersAddInfoKHR* add) {
    if (add == nullptr) return VK_SUCCESS;
    std::map<uint32_t, StoredSps> sps = parameters->sps;
    std::map<std::pair<uint32_t, uint32_t>, StoredPps> pps = parameters->pps;
    for (uint32_t i = 0; i < add->stdSPSCount; ++i) {
        const StdVideoH264SequenceParameterSet& source = add->pStdSPSs[i];
        if (source.seq_parameter_set_id > kMaxSpsId || sps.count(source.seq_parameter_set_id) != 0)
            return VK_ERROR_INITIALIZATION_FAILED;
        StoredSps stored = StoredSps::from(source);
        stored.overridden = h264::override_unsupported(&stored.sps);
        sps.emplace(source.seq_parameter_set_id, stored);
    }
    for (uint32_t i = 0; i < add->stdPPSCount; ++i) {
        const StdVideoH264PictureParameterSet& source = add->pStdPPSs[i];
        const std::pair<uint32_t, uint32_t> key = {source.seq_parameter_set_id, source.pic_parameter_set_id};
        if (source.seq_parameter_set_id > kMaxSpsId || source.pic_parameter_set_id > kMaxPpsId || pps.count(key) != 0)
            return VK_ERROR_INITIALIZATION_FAILED;
        StoredPps stored = {source, false};
        stored.pps.pScalingLists = nullptr;
        stored.overridden = h264::override_unsupported(&stored.pps);
        pps.emplace(key, stored);
    }
    if (sps.size() > parameters->maxSps || pps.size() > parameters->maxPps) return VK_ERROR_TOO_MANY_OBJECTS;
    parameters->sps = std::move(sps);
    parameters->pps = std::move(pps);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateVideoSessionParametersKHR(VkDevice device, const VkVideoSessionParametersCreateInfoKHR* info,
                                                               const VkAllocationCallbacks*, VkVideoSessionParametersKHR* handle) {
    VideoDevice* video = find_video_device(device);
    auto* h264 = static_cast<const VkVideoEncodeH264SessionParametersCreateInfoKHR*>(
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR));
    if (h264 == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    std::lock_guard<std::mutex> lock(video->mutex);
    VideoSession* session = video->find_session(info->videoSession);
    if (session == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    auto parameters = std::make_unique<SessionParameters>();
    parameters->session = session;
    parameters->maxSps = h264->maxStdSPSCount;
    parameters->maxPps = h264->maxStdPPSCount;
    if (info->videoSessionParametersTemplate != VK_NULL_HANDLE) {
        SessionParameters* source = video->find_parameters(info->videoSessionParametersTemplate);
        if (source == nullptr || source->session != session) return VK_ERROR_INITIALIZATION_FAILED;
        parameters->sps = source->sps;
        parameters->pps = source->pps;
    }
    const VkResult result = add_parameter_sets(parameters.get(), h264->pParametersAddInfo);
    if (result != VK_SUCCESS) return result;
    *handle = reinterpret_cast<VkVideoSessionParametersKHR>(parameters.get());
    video->parameters.emplace(*handle, std::move(parameters));
    count_video_object(EVideoCounter::SessionParameters, 1);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL UpdateVideoSessionParametersKHR(VkDevice device, VkVideoSessionParametersKHR handle,
                                                               const VkVideoSessionParametersUpdateInfoKHR* info) {
    VideoDevice* video = find_video_device(device);
    std::lock_guard<std::mutex> lock(video->mutex);
    SessionParameters* parameters = video->find_parameters(handle);
    if (parameters == nullptr || info->updateSequenceCount != parameters->updateSequence + 1)
        return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult result = add_parameter_sets(
        parameters, static_cast<const VkVideoEncodeH264SessionParametersAddInfoKHR*>(
                        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR)));
    if (result == VK_SUCCESS) parameters->updateSequence = info->updateSequenceCount;
    return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyVideoSessionParametersKHR(VkDevice device, VkVideoSessionParametersKHR handle,
                                                            const VkAllocationCallbacks*) {
    VideoDevice* video = find_video_device(device);
    std::lock_guard<std::mutex> lock(video->mutex);
    if (video->parameters.erase(handle) != 0) count_video_object(EVideoCounter::SessionParameters, -1);
}

VKAPI_ATTR VkResult VKAPI_CALL GetEncodedVideoSessionParametersKHR(VkDevice device,
                                                                   const VkVideoEncodeSessionParametersGetInfoKHR* info,
                                                                   VkVideoEncodeSessionParametersFeedbackInfoKHR* feedback,
                                                                   size_t* dataSize, void* data) {
    VideoDevice* video = find_video_device(device);
    auto* h264 = static_cast<const VkVideoEncodeH264SessionParametersGetInfoKHR*>(
        find_in_chain(info->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_GET_INFO_KHR));
    if (h264 == nullptr) return VK_ERROR_UNKNOWN;
    std::vector<uint8_t> bytes;
    bool spsOverridden = false;
    bool ppsOverridden = false;
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        SessionParameters* parameters = video->find_parameters(info->videoSessionParameters);
        if (parameters == nullptr) return VK_ERROR_UNKNOWN;
        if (h264->writeStdSPS) {
            auto it = parameters->sps.find(h264->stdSPSId);
            if (it == parameters->sps.end()) return VK_ERROR_UNKNOWN;
            h264::append_sequence_parameter_set(it->second.resolve(), &bytes);
            spsOverridden = it->second.overridden;
        }
        if (h264->writeStdPPS) {
            auto it = parameters->pps.find({h264->stdSPSId, h264->stdPPSId});
            if (it == parameters->pps.end()) return VK_ERROR_UNKNOWN;
            h264::append_picture_parameter_set(it->second.pps, &bytes);
            ppsOverridden = it->second.overridden;
        }
    }
    if (feedback != nullptr) {
        feedback->hasOverrides = spsOverridden || ppsOverridden;
        if (auto* h264Feedback = static_cast<VkVideoEncodeH264SessionParametersFeedbackInfoKHR*>(
                find_in_chain(feedback->pNext, VK_STRUCTURE_TYPE_VIDEO_ENCODE_H264_SESSION_PARAMETERS_FEEDBACK_INFO_KHR))) {
            h264Feedback->hasStdSPSOverrides = spsOverridden;
            h264Feedback->hasStdPPSOverrides = ppsOverridden;
        }
    }
    if (data == nullptr) {
        *dataSize = bytes.size();
        return VK_SUCCESS;
    }
    if (*dataSize < bytes.size()) {
        *dataSize = 0;
        return VK_INCOMPLETE;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    *dataSize = bytes.size();
    return VK_SUCCESS;
}

const LayerFunction kFunctions[] = {
    {"vkCreateVideoSessionKHR", reinterpret_cast<PFN_vkVoidFunction>(&CreateVideoSessionKHR)},
    {"vkDestroyVideoSessionKHR", reinterpret_cast<PFN_vkVoidFunction>(&DestroyVideoSessionKHR)},
    {"vkGetVideoSessionMemoryRequirementsKHR", reinterpret_cast<PFN_vkVoidFunction>(&GetVideoSessionMemoryRequirementsKHR)},
    {"vkBindVideoSessionMemoryKHR", reinterpret_cast<PFN_vkVoidFunction>(&BindVideoSessionMemoryKHR)},
    {"vkCreateVideoSessionParametersKHR", reinterpret_cast<PFN_vkVoidFunction>(&CreateVideoSessionParametersKHR)},
    {"vkUpdateVideoSessionParametersKHR", reinterpret_cast<PFN_vkVoidFunction>(&UpdateVideoSessionParametersKHR)},
    {"vkDestroyVideoSessionParametersKHR", reinterpret_cast<PFN_vkVoidFunction>(&DestroyVideoSessionParametersKHR)},
    {"vkGetEncodedVideoSessionParametersKHR", reinterpret_cast<PFN_vkVoidFunction>(&GetEncodedVideoSessionParametersKHR)},
};

}  // namespace

const LayerFunction* video_session_functions(uint32_t* count) {
    *count = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
    return kFunctions;
}

}  // namespace vorn::vulkan_layer
