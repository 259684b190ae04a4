#include "emulators/vulkan_layer/video/video_queues.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "emulators/vulkan_layer/video/video_capabilities.h"
#include "emulators/vulkan_layer/video/video_device.h"
#include "emulators/vulkan_layer/video/video_encode_execution.h"
#include "emulators/vulkan_layer/video/video_query_pool.h"

namespace vorn::vulkan_layer {

namespace {

VKAPI_ATTR void VKAPI_CALL GetDeviceQueue(VkDevice device, uint32_t family, uint32_t index, VkQueue* queue) {
    VideoDevice* video = find_video_device(device);
    // The emulated family has one queue: the engine submits and waits, so
    // nothing needs a second.
    if (family == video->emulatedFamily) {
        *queue = video->emulated_queue();
        return;
    }
    video->next.GetDeviceQueue(device, family, index, queue);
}

VKAPI_ATTR void VKAPI_CALL GetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2* info, VkQueue* queue) {
    VideoDevice* video = find_video_device(device);
    if (info->queueFamilyIndex == video->emulatedFamily) {
        *queue = video->emulated_queue();
        return;
    }
    video->next.GetDeviceQueue2(device, info, queue);
}

// Every other queue command only trades the emulated queue's handle for the
// driver's.
VKAPI_ATTR VkResult VKAPI_CALL QueueWaitIdle(VkQueue queue) {
    VideoDevice* video = find_video_device(queue);
    std::lock_guard<std::mutex> submitLock(video->submitMutex);
    return video->next.QueueWaitIdle(video->driver_queue(queue));
}

VKAPI_ATTR VkResult VKAPI_CALL QueueBindSparse(VkQueue queue, uint32_t count, const VkBindSparseInfo* infos, VkFence fence) {
    VideoDevice* video = find_video_device(queue);
    std::lock_guard<std::mutex> submitLock(video->submitMutex);
    return video->next.QueueBindSparse(video->driver_queue(queue), count, infos, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info) {
    VideoDevice* video = find_video_device(queue);
    std::lock_guard<std::mutex> submitLock(video->submitMutex);
    return video->next.QueuePresentKHR(video->driver_queue(queue), info);
}

VKAPI_ATTR void VKAPI_CALL QueueBeginDebugUtilsLabelEXT(VkQueue queue, const VkDebugUtilsLabelEXT* label) {
    VideoDevice* video = find_video_device(queue);
    video->next.QueueBeginDebugUtilsLabelEXT(video->driver_queue(queue), label);
}

VKAPI_ATTR void VKAPI_CALL QueueEndDebugUtilsLabelEXT(VkQueue queue) {
    VideoDevice* video = find_video_device(queue);
    video->next.QueueEndDebugUtilsLabelEXT(video->driver_queue(queue));
}

VKAPI_ATTR void VKAPI_CALL QueueInsertDebugUtilsLabelEXT(VkQueue queue, const VkDebugUtilsLabelEXT* label) {
    VideoDevice* video = find_video_device(queue);
    video->next.QueueInsertDebugUtilsLabelEXT(video->driver_queue(queue), label);
}

// One part of a split submission: command buffers of one of the original
// submits, whether it takes that submit's waits and signals, whether the
// layer waits for it before going on, and the work to run once it has.
struct Part {
    uint32_t submit;
    std::vector<VkCommandBuffer> commandBuffers;
    bool waits;
    bool signals;
    bool waitForCompletion;
    std::vector<VideoJob*> work;
};

// Splits the submits' command buffers at their encodes; empty when none of
// them recorded video work (the submission then goes down as it is). Under
// the device's mutex.
std::vector<Part> plan_parts(VideoDevice* video, uint32_t submitCount,
                             const std::vector<std::vector<VkCommandBuffer>>& commandBuffers) {
    bool videoWork = false;
    for (const std::vector<VkCommandBuffer>& list : commandBuffers)
        for (VkCommandBuffer commandBuffer : list) {
            auto it = video->commandBuffers.find(commandBuffer);
            videoWork = videoWork || (it != video->commandBuffers.end() && !it->second.jobs.empty());
        }
    if (!videoWork) return {};

    std::vector<Part> parts;
    for (uint32_t s = 0; s < submitCount; ++s) {
        parts.push_back({s, {}, true, false, false, {}});
        for (VkCommandBuffer commandBuffer : commandBuffers[s]) {
            auto it = video->commandBuffers.find(commandBuffer);
            if (it == video->commandBuffers.end()) {
                parts.back().commandBuffers.push_back(commandBuffer);
                continue;
            }
            const CommandBufferVideo& recording = it->second;
            const uint32_t segmentCount = uint32_t(recording.segments.size()) + 1;
            for (uint32_t segment = 0; segment < segmentCount; ++segment) {
                parts.back().commandBuffers.push_back(segment == 0 ? commandBuffer : recording.segments[segment - 1]);
                for (const std::unique_ptr<VideoJob>& job : recording.jobs)
                    if (job->segment == segment) parts.back().work.push_back(job.get());
                if (segment + 1 < segmentCount) {
                    parts.back().waitForCompletion = true;
                    parts.push_back({s, {}, false, false, false, {}});
                }
            }
        }
        parts.back().signals = true;
    }
    return parts;
}

void run_work(const std::vector<VideoJob*>& work) {
    for (VideoJob* job : work) {
        switch (job->kind) {
            case VideoJob::EKind::Begin: run_begin(*job); break;
            case VideoJob::EKind::Control: run_control(*job); break;
            case VideoJob::EKind::ResetQueries: reset_queries(job->queryPool, job->firstQuery, job->queryCount); break;
            case VideoJob::EKind::Encode:
                if (job->encode.valid)
                    run_encode(*job);
                else
                    report_failed_encode(*job);
                break;
        }
    }
}

// The execution state of the sessions a submission's work touches, as it
// was before the submission.
struct SessionState {
    VideoSession* session;
    std::vector<bool> slotActive;
    SessionRateControl rateControl;
    h264::RateControl rateController;
    bool scopeValid;
};

std::vector<SessionState> session_states(const std::vector<Part>& parts) {
    std::vector<SessionState> states;
    for (const Part& part : parts)
        for (const VideoJob* job : part.work) {
            VideoSession* session = job->session;
            if (session == nullptr) continue;
            bool noted = false;
            for (const SessionState& state : states) noted = noted || state.session == session;
            if (noted) continue;
            std::lock_guard<std::mutex> lock(session->mutex);
            states.push_back({session, session->slotActive, session->rateControl, session->rateController, session->scopeValid});
        }
    return states;
}

void restore_session_states(const std::vector<SessionState>& states) {
    for (const SessionState& state : states) {
        std::lock_guard<std::mutex> lock(state.session->mutex);
        state.session->slotActive = state.slotActive;
        state.session->rateControl = state.rateControl;
        state.session->rateController = state.rateController;
        state.session->scopeValid = state.scopeValid;
    }
}

// Submits the parts in order, waiting where the work needs the device done.
// makeSubmit(part) gives the driver's submit structure of a part; submit(list,
// fence) calls down. A submission the driver refuses leaves the state of
// what it references unaffected, as vkQueueSubmit's errors require: the
// sessions' coding state (rate control, active slots) that the work of its
// earlier parts changed goes back to what it was.
template <class SubmitInfo, class MakeSubmit, class Submit>
VkResult run_parts(VideoDevice* video, VkQueue queue, const std::vector<Part>& parts, VkFence fence, MakeSubmit makeSubmit,
                   Submit submit) {
    const std::vector<SessionState> before = session_states(parts);
    std::vector<SubmitInfo> pending;
    for (const Part& part : parts) {
        if (!part.commandBuffers.empty() || part.waits || part.signals) pending.push_back(makeSubmit(part));
        if (!part.waitForCompletion) {
            run_work(part.work);
            continue;
        }
        VkResult result = submit(pending, video->partFence);
        if (result == VK_SUCCESS)
            result = video->partFence != VK_NULL_HANDLE
                         ? video->next.WaitForFences(video->device, 1, &video->partFence, VK_TRUE, UINT64_MAX)
                         : video->next.QueueWaitIdle(queue);
        // A refused submission left the fence unsignalled, and a wait that
        // failed says nothing of the work, but the layers above may hold the
        // fence as pending until the queue is idle: it is reset after that.
        if (result != VK_SUCCESS) video->next.QueueWaitIdle(queue);
        if (video->partFence != VK_NULL_HANDLE && video->next.ResetFences(video->device, 1, &video->partFence) != VK_SUCCESS) {
            // Left signalled, the fence would let the next part's work run
            // before its commands had: a new one takes its place, or where
            // none can be made, the parts are waited for by idle waits.
            video->next.DestroyFence(video->device, video->partFence, nullptr);
            VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            if (video->next.CreateFence(video->device, &info, nullptr, &video->partFence) != VK_SUCCESS)
                video->partFence = VK_NULL_HANDLE;
        }
        if (result != VK_SUCCESS) {
            restore_session_states(before);
            return result;
        }
        pending.clear();
        run_work(part.work);
    }
    if (pending.empty() && fence == VK_NULL_HANDLE) return VK_SUCCESS;
    const VkResult result = submit(pending, fence);
    if (result != VK_SUCCESS) restore_session_states(before);
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue appQueue, uint32_t submitCount, const VkSubmitInfo* submits, VkFence fence) {
    VideoDevice* video = find_video_device(appQueue);
    const VkQueue queue = video->driver_queue(appQueue);
    std::vector<std::vector<VkCommandBuffer>> commandBuffers(submitCount);
    for (uint32_t s = 0; s < submitCount; ++s)
        commandBuffers[s].assign(submits[s].pCommandBuffers, submits[s].pCommandBuffers + submits[s].commandBufferCount);
    std::lock_guard<std::mutex> submitLock(video->submitMutex);
    std::vector<Part> parts;
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        parts = plan_parts(video, submitCount, commandBuffers);
    }
    if (parts.empty()) return video->next.QueueSubmit(queue, submitCount, submits, fence);

    // Timeline values go with the waits and the signals they belong to.
    std::vector<VkTimelineSemaphoreSubmitInfo> timelines(parts.size());
    const auto makeSubmit = [&](const Part& part) {
        const VkSubmitInfo& original = submits[part.submit];
        VkSubmitInfo info = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
        info.commandBufferCount = uint32_t(part.commandBuffers.size());
        info.pCommandBuffers = part.commandBuffers.data();
        if (part.waits) {
            info.waitSemaphoreCount = original.waitSemaphoreCount;
            info.pWaitSemaphores = original.pWaitSemaphores;
            info.pWaitDstStageMask = original.pWaitDstStageMask;
        }
        if (part.signals) {
            info.signalSemaphoreCount = original.signalSemaphoreCount;
            info.pSignalSemaphores = original.pSignalSemaphores;
        }
        if (auto* timeline = static_cast<const VkTimelineSemaphoreSubmitInfo*>(
                find_in_chain(original.pNext, VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO))) {
            VkTimelineSemaphoreSubmitInfo& values = timelines[size_t(&part - parts.data())];
            values = {VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
            if (part.waits) {
                values.waitSemaphoreValueCount = timeline->waitSemaphoreValueCount;
                values.pWaitSemaphoreValues = timeline->pWaitSemaphoreValues;
            }
            if (part.signals) {
                values.signalSemaphoreValueCount = timeline->signalSemaphoreValueCount;
                values.pSignalSemaphoreValues = timeline->pSignalSemaphoreValues;
            }
            info.pNext = &values;
        }
        return info;
    };
    const auto submit = [&](const std::vector<VkSubmitInfo>& list, VkFence partFence) {
        return video->next.QueueSubmit(queue, uint32_t(list.size()), list.data(), partFence);
    };
    return run_parts<VkSubmitInfo>(video, queue, parts, fence, makeSubmit, submit);
}

VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit2(VkQueue appQueue, uint32_t submitCount, const VkSubmitInfo2* submits, VkFence fence) {
    VideoDevice* video = find_video_device(appQueue);
    const VkQueue queue = video->driver_queue(appQueue);
    std::vector<std::vector<VkCommandBuffer>> commandBuffers(submitCount);
    for (uint32_t s = 0; s < submitCount; ++s)
        for (uint32_t i = 0; i < submits[s].commandBufferInfoCount; ++i)
            commandBuffers[s].push_back(submits[s].pCommandBufferInfos[i].commandBuffer);
    std::lock_guard<std::mutex> submitLock(video->submitMutex);
    std::vector<Part> parts;
    {
        std::lock_guard<std::mutex> lock(video->mutex);
        parts = plan_parts(video, submitCount, commandBuffers);
    }
    if (parts.empty()) return video->next.QueueSubmit2(queue, submitCount, submits, fence);

    std::vector<std::vector<VkCommandBufferSubmitInfo>> infos(parts.size());
    const auto makeSubmit = [&](const Part& part) {
        const VkSubmitInfo2& original = submits[part.submit];
        std::vector<VkCommandBufferSubmitInfo>& list = infos[size_t(&part - parts.data())];
        for (VkCommandBuffer commandBuffer : part.commandBuffers)
            list.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, commandBuffer, 0});
        VkSubmitInfo2 info = original;
        info.commandBufferInfoCount = uint32_t(list.size());
        info.pCommandBufferInfos = list.data();
        if (!part.waits) {
            info.waitSemaphoreInfoCount = 0;
            info.pWaitSemaphoreInfos = nullptr;
        }
        if (!part.signals) {
            info.signalSemaphoreInfoCount = 0;
            info.pSignalSemaphoreInfos = nullptr;
        }
        return info;
    };
    const auto submit = [&](const std::vector<VkSubmitInfo2>& list, VkFence partFence) {
        return video->next.QueueSubmit2(queue, uint32_t(list.size()), list.data(), partFence);
    };
    return run_parts<VkSubmitInfo2>(video, queue, parts, fence, makeSubmit, submit);
}

}  // namespace

PFN_vkVoidFunction find_queue_function(const VideoDevice& video, const char* name) {
    const VideoDispatch& n = video.next;
    const struct {
        const char* name;
        bool available;
        PFN_vkVoidFunction function;
    } functions[] = {
        {"vkGetDeviceQueue", true, reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceQueue)},
        {"vkGetDeviceQueue2", n.GetDeviceQueue2 != nullptr, reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceQueue2)},
        {"vkQueueSubmit", true, reinterpret_cast<PFN_vkVoidFunction>(&QueueSubmit)},
        {"vkQueueSubmit2", n.QueueSubmit2 != nullptr, reinterpret_cast<PFN_vkVoidFunction>(&QueueSubmit2)},
        {"vkQueueSubmit2KHR", n.QueueSubmit2 != nullptr, reinterpret_cast<PFN_vkVoidFunction>(&QueueSubmit2)},
        {"vkQueueWaitIdle", true, reinterpret_cast<PFN_vkVoidFunction>(&QueueWaitIdle)},
        {"vkQueueBindSparse", n.QueueBindSparse != nullptr, reinterpret_cast<PFN_vkVoidFunction>(&QueueBindSparse)},
        {"vkQueuePresentKHR", n.QueuePresentKHR != nullptr, reinterpret_cast<PFN_vkVoidFunction>(&QueuePresentKHR)},
        {"vkQueueBeginDebugUtilsLabelEXT", n.QueueBeginDebugUtilsLabelEXT != nullptr,
         reinterpret_cast<PFN_vkVoidFunction>(&QueueBeginDebugUtilsLabelEXT)},
        {"vkQueueEndDebugUtilsLabelEXT", n.QueueEndDebugUtilsLabelEXT != nullptr,
         reinterpret_cast<PFN_vkVoidFunction>(&QueueEndDebugUtilsLabelEXT)},
        {"vkQueueInsertDebugUtilsLabelEXT", n.QueueInsertDebugUtilsLabelEXT != nullptr,
         reinterpret_cast<PFN_vkVoidFunction>(&QueueInsertDebugUtilsLabelEXT)},
    };
    for (const auto& function : functions)
        if (std::strcmp(name, function.name) == 0) return function.available ? function.function : nullptr;
    return nullptr;
}

}  // namespace vorn::vulkan_layer
