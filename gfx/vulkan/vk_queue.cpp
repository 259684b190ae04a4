#include "gfx/vulkan/vk_queue.h"

#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_swap_chain.h"
#include "gfx/vulkan/vk_video_encode.h"

namespace vorn {

bool vk_create_queue_sync_objects(GraphicsDevice* device, CommandQueue* queue, uint32_t family, uint32_t index) {
    VkDevice vkDevice = device->mDevice;
    queue->mDevice = device;
    queue->mFrameIndex = 0;
    vkGetDeviceQueue(vkDevice, family, index, &queue->mQueue);

    // Created signalled and reset at once, so it starts unsignalled.
    // Created unsignalled: a submission signals it and its wait resets it.
    VkFenceCreateInfo fenceInfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkResult result = vkCreateFence(vkDevice, &fenceInfo, vk_allocation_callbacks(), &queue->mFence);
    if (result != VK_SUCCESS) {
        queue->mFence = VK_NULL_HANDLE;
        VORN_LOG_ERROR("Vulkan API", "The fence of queue %u of family %u could not be made (VkResult %d).", index, family, int(result));
        return false;
    }
    VkSemaphoreCreateInfo semaphoreInfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (uint32_t i = 0; i < kVkFramesInFlight; ++i) {
        result = vkCreateSemaphore(vkDevice, &semaphoreInfo, vk_allocation_callbacks(), &queue->mImageAvailable[i]);
        if (result != VK_SUCCESS) {
            queue->mImageAvailable[i] = VK_NULL_HANDLE;
            VORN_LOG_ERROR("Vulkan API", "A semaphore of queue %u of family %u could not be made (VkResult %d).", index, family,
                           int(result));
            return false;
        }
    }
    return true;
}

void vk_destroy_queue_sync_objects(CommandQueue* queue) {
    VkDevice vkDevice = queue->mDevice->mDevice;
    // A lost device says so here too; its objects are destroyed all the same.
    if (queue->mQueue != VK_NULL_HANDLE) vk_note_device_loss(queue->mDevice, vkQueueWaitIdle(queue->mQueue), "vkQueueWaitIdle");
    vkDestroyFence(vkDevice, queue->mFence, vk_allocation_callbacks());
    queue->mFence = VK_NULL_HANDLE;
    for (uint32_t i = 0; i < kVkFramesInFlight; ++i) {
        vkDestroySemaphore(vkDevice, queue->mImageAvailable[i], vk_allocation_callbacks());
        queue->mImageAvailable[i] = VK_NULL_HANDLE;
    }
}

CommandQueue* vk_get_queue(GraphicsDevice* device, ECommandBufferType type, uint32_t index) {
    switch (type) {
        case ECommandBufferType::Graphics:
            return index < device->mGraphicsQueueCount ? &device->mGraphicsQueues[index] : nullptr;
        case ECommandBufferType::VideoEncode:
            return index < device->mVideoQueueCount ? &device->mVideoQueues[index] : nullptr;
        default: return nullptr;
    }
}

namespace {

void forget_present(CommandBuffer* commandBuffer) {
    commandBuffer->mPresentRequested = false;
    commandBuffer->mPresentSwapChain = nullptr;
}

}  // namespace

void vk_submit_command_buffer(CommandQueue* queue, CommandBuffer* commandBuffer) {
    // A lost device runs nothing more; the loss was reported when it came.
    if (vk_is_device_lost(queue->mDevice)) {
        forget_present(commandBuffer);
        return;
    }
    // A recording that could not be begun or ended is no command buffer to
    // submit: its failure was reported when it came.
    if (commandBuffer->mFailed || commandBuffer->mCommandBuffer == VK_NULL_HANDLE) {
        vk_cmdb_abandon(commandBuffer);
        forget_present(commandBuffer);
        return;
    }
    bool present = commandBuffer->mPresentRequested && commandBuffer->mPresentSwapChain != nullptr;
    SwapChain* swapChain = commandBuffer->mPresentSwapChain;

    VkSubmitInfo submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer->mCommandBuffer;
    VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSemaphore renderFinished = VK_NULL_HANDLE;
    CommandQueue* presentQueue = present ? swapChain->mQueue : nullptr;
    if (present) {
        renderFinished = swapChain->mRenderFinished[presentQueue->mAcquiredImageIndex];
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &queue->mImageAvailable[queue->mFrameIndex];
        submit.pWaitDstStageMask = &waitStage;
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = &renderFinished;
    }
    const VkResult result = queue->mDevice->mQueueSubmit(queue->mQueue, 1, &submit, queue->mFence);
    const bool lost = vk_note_device_loss(queue->mDevice, result, "vkQueueSubmit");
    const bool submitted = !lost && result == VK_SUCCESS;
    if (!lost && !submitted) {
        // Refused (out of host or device memory): nothing of it became
        // pending, so its fence is not waited for, and what it would have
        // changed is put back; the command buffer is reset before its next use.
        vk_check(result, "Vulkan API: Failed to submit command buffer.");
        VORN_LOG_ERROR("Vulkan API", "The device refused a submission (VkResult %d); its work did not run.", int(result));
        commandBuffer->mFailed = true;
        VideoSession* controlled = commandBuffer->mEncodedSession;
        if (controlled != nullptr && !vk_video_recording_set_control(controlled)) controlled = nullptr;
        vk_cmdb_abandon(commandBuffer);
        // What the device was given before it is let finish, and the fence
        // is reset (unsignalled, it stays so): the command buffer, its
        // resources and the fence are then free for their next use by every
        // account, the validation layer's included, which may count the
        // refused submission as made and its fence as signalled once idle.
        if (!vk_note_device_loss(queue->mDevice, vkDeviceWaitIdle(queue->mDevice->mDevice), "vkDeviceWaitIdle")) {
            vkResetFences(queue->mDevice->mDevice, 1, &queue->mFence);
            // A video session the refused work reset or gave a rate control
            // may be taken as having it by one account (the validation
            // layer's) and not by another (the driver's): the idle device
            // lets it be made again, the same by every account.
            if (controlled != nullptr) vk_remake_video_session(controlled);
        }
    } else if (submitted) {
        vk_cmdb_submitted(commandBuffer);
    }
    queue->mSubmitPending = queue->mSubmitPending || submitted;
    if (!present) return;
    if (!submitted) {
        // Nothing will ever signal the semaphore the present would wait on.
        forget_present(commandBuffer);
        return;
    }

    uint32_t imageIndex = presentQueue->mAcquiredImageIndex;
    VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &renderFinished;
    info.swapchainCount = 1;
    info.pSwapchains = &swapChain->mSwapChain;
    info.pImageIndices = &imageIndex;
    const VkResult presented = queue->mDevice->mQueuePresent(queue->mQueue, &info);
    swapChain->mOutOfDate = presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_ERROR_SURFACE_LOST_KHR;
    if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR)
        VORN_LOG_WARNING("Vulkan API", "Swap chain is out of date or suboptimal, it needs to be recreated.");
    else if (presented != VK_SUCCESS && !vk_note_device_loss(queue->mDevice, presented, "vkQueuePresentKHR"))
        VORN_ASSERT_FAIL("Vulkan API: Failed to present the swap chain image.");
    presentQueue->mFrameIndex = (presentQueue->mFrameIndex + 1) % kVkFramesInFlight;
    forget_present(commandBuffer);
}

void vk_wait_for_queue(CommandQueue* queue) {
    // A submit the driver refused never signals the fence: waiting for it
    // would never end. The refusal was reported when it happened.
    if (!queue->mSubmitPending) return;
    queue->mSubmitPending = false;
    // On a lost device the fence may never signal, and its work is gone.
    if (vk_is_device_lost(queue->mDevice)) return;
    VkDevice vkDevice = queue->mDevice->mDevice;
    VkResult result = vkWaitForFences(vkDevice, 1, &queue->mFence, VK_TRUE, UINT64_MAX);
    // The wait did not see the fence signal: it is not reset under work that may still hold it.
    if (vk_note_device_loss(queue->mDevice, result, "vkWaitForFences")) return;
    if (!vk_check(result, "Vulkan API: Failed to wait on fence.")) {
        // A wait that failed (out of memory) says nothing of the work: the
        // queue's idle wait waits for it instead, before the fence is reused.
        result = vkQueueWaitIdle(queue->mQueue);
        if (vk_note_device_loss(queue->mDevice, result, "vkQueueWaitIdle") || !vk_check(result, "Vulkan API: Failed to wait for the queue."))
            return;
    }
    if (vkResetFences(vkDevice, 1, &queue->mFence) == VK_SUCCESS) return;
    // A fence left signalled could not guard the next submission: an
    // unsignalled one takes its place (nothing uses the old one any more).
    VORN_ASSERT_FAIL("Vulkan API: Failed to reset fence.");
    VkFence fence = VK_NULL_HANDLE;
    VkFenceCreateInfo fenceInfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (vkCreateFence(vkDevice, &fenceInfo, vk_allocation_callbacks(), &fence) != VK_SUCCESS) {
        VORN_LOG_ERROR("Vulkan API", "The queue's fence could not be reset or made again; its submissions are waited for by idle waits.");
        return;
    }
    vkDestroyFence(vkDevice, queue->mFence, vk_allocation_callbacks());
    queue->mFence = fence;
}

}  // namespace vorn
