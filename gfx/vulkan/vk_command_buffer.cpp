/*
 * Runs each command buffer's life on the Vulkan backend: creation gives it a private pool and one
 * primary command buffer, reset begins a new recording under a device-unique id, and close flushes
 * pending barriers and ends it. Every current recording id sits in the device's live list, guarded
 * by its mutex, which vk_is_recording_live searches. While recording, first layout changes and
 * ended queries are journaled; vk_cmdb_abandon rolls them back when the recording never ran, and
 * vk_cmdb_submitted keeps them and clears the journal.
 */
#include "gfx/vulkan/vk_command_buffer.h"

#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_texture.h"
#include "gfx/vulkan/vk_timestamp_query.h"
#include "gfx/vulkan/vk_video_encode.h"

namespace vorn {

namespace {

// Ends the command buffer's recording among the device's live ones and, when
// `begin` is set, starts its next.
void replace_recording(CommandBuffer* commandBuffer, bool begin) {
    GraphicsDevice* device = commandBuffer->mDevice;
    std::lock_guard<std::mutex> lock(device->mRecordingsMutex);
    Vector<uint64_t>& live = device->mLiveRecordings;
    // erase_swap moves the last entry into the hole, so the list's order is not kept; only
    // membership is ever tested.
    for (uint32_t i = 0; i < live.size(); ++i) {
        if (live[i] == commandBuffer->mRecordingId) {
            live.erase_swap(i);
            break;
        }
    }
    // Cleared before the push so that a failed push leaves id 0, which vk_is_recording_live always
    // reports as not live.
    commandBuffer->mRecordingId = 0;
    if (!begin) return;
    const uint32_t count = live.size();
    live.push_back(device->mLastRecording + 1);
    // A recording not known to be live would lend its descriptor sets to
    // others while it runs: without room to note it, that is reported.
    if (live.size() == count) {
        VORN_ASSERT_FAIL("Vulkan API: No memory to track another recording.");
        return;
    }
    // Assigned only once the push succeeded and equal to the value pushed: with mLastRecording 7,
    // 8 is pushed and becomes the id.
    commandBuffer->mRecordingId = ++device->mLastRecording;
}

}  // namespace

bool vk_is_recording_live(GraphicsDevice* device, uint64_t recording) {
    // Id 0 means no recording is tracked, so the answer needs no lock.
    if (recording == 0) return false;
    std::lock_guard<std::mutex> lock(device->mRecordingsMutex);
    for (uint64_t live : device->mLiveRecordings)
        if (live == recording) return true;
    return false;
}

CommandBuffer* vk_create_command_buffer(GraphicsDevice* device, ECommandBufferType type) {
    Allocator* allocator = get_graphics_allocator();
    CommandBuffer* commandBuffer = vk_new_record<CommandBuffer>(allocator, "command buffer", allocator, device, type);
    if (commandBuffer == nullptr) return nullptr;
    commandBuffer->mPendingMemoryBarriers.reserve(10);
    commandBuffer->mPendingBufferBarriers.reserve(16);
    commandBuffer->mPendingImageBarriers.reserve(32);
    commandBuffer->mTrackedTextures.reserve(32);

    uint32_t family = 0;
    if (type == ECommandBufferType::Graphics)
        family = device->mGraphicsFamily;
    else if (type == ECommandBufferType::VideoEncode)
        family = device->mVideoFamily;
    else
        VORN_ASSERT_FAIL("VulkanAPI: Unsupported command buffer type.");
    if (family == kVkNoQueueFamily) {
        // Nothing could ever be recorded: a device without that queue family.
        VORN_ASSERT_FAIL("VulkanAPI: The device has no queue family for this command buffer type.");
        // Destruction copes with the null pool and command buffer handles and frees only what was
        // made.
        vk_destroy_command_buffer(commandBuffer);
        return nullptr;
    }

    // A command buffer without its pool or handle could record nothing: it
    // is not handed out.
    VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // vk_cmdb_reset resets this one command buffer by itself, which Vulkan allows only with this
    // pool flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = family;
    VkResult result = vkCreateCommandPool(device->mDevice, &poolInfo, vk_allocation_callbacks(), &commandBuffer->mPool);
    if (result != VK_SUCCESS) {
        // Forced to null so vk_destroy_command_buffer never destroys a pool that was not created.
        commandBuffer->mPool = VK_NULL_HANDLE;
        VORN_LOG_ERROR("Vulkan API", "The command pool of a command buffer could not be made (VkResult %d).", int(result));
        vk_destroy_command_buffer(commandBuffer);
        return nullptr;
    }

    VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = commandBuffer->mPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(device->mDevice, &allocateInfo, &commandBuffer->mCommandBuffer);
    if (result != VK_SUCCESS) {
        // Forced to null so destruction does not free a command buffer that was not allocated.
        commandBuffer->mCommandBuffer = VK_NULL_HANDLE;
        VORN_LOG_ERROR("Vulkan API", "A command buffer could not be allocated (VkResult %d).", int(result));
        vk_destroy_command_buffer(commandBuffer);
        return nullptr;
    }
    return commandBuffer;
}

void vk_destroy_command_buffer(CommandBuffer* commandBuffer) {
    // The recording stops counting as live before its objects are freed.
    replace_recording(commandBuffer, false);
    VkDevice vkDevice = commandBuffer->mDevice->mDevice;
    if (commandBuffer->mCommandBuffer != VK_NULL_HANDLE)
        vkFreeCommandBuffers(vkDevice, commandBuffer->mPool, 1, &commandBuffer->mCommandBuffer);
    if (commandBuffer->mPool != VK_NULL_HANDLE) vkDestroyCommandPool(vkDevice, commandBuffer->mPool, vk_allocation_callbacks());
    commandBuffer->mLayoutJournal.deallocate();
    commandBuffer->mEndedQueries.deallocate();
    commandBuffer->mTrackedTextures.deallocate();
    commandBuffer->mPendingImageBarriers.deallocate();
    commandBuffer->mPendingBufferBarriers.deallocate();
    commandBuffer->mPendingMemoryBarriers.deallocate();
    // Deleted through the allocator captured at creation.
    make_delete(commandBuffer->mOwner, commandBuffer);
}

void vk_cmdb_reset(CommandBuffer* commandBuffer) {
    // A new epoch no longer matches mViewportEpoch, so the next draw records the viewport and
    // scissor again.
    ++commandBuffer->mEpoch;
    replace_recording(commandBuffer, true);
    commandBuffer->mRecording = false;
    commandBuffer->mRenderTargetCount = 0;
    for (Texture*& target : commandBuffer->mRenderTargets) target = nullptr;
    commandBuffer->mPresentRequested = false;
    commandBuffer->mPresentSwapChain = nullptr;
    commandBuffer->mSkippedCommands = false;
    // Pending barriers are dropped first so textures report the layouts they are really in before
    // any rollback.
    vk_cmdb_discard_barriers(commandBuffer);
    // A recording reset without being submitted never ran.
    if (commandBuffer->mLayoutJournal.size() > 0 || commandBuffer->mEndedQueries.size() > 0 || commandBuffer->mEncodedSession != nullptr)
        vk_cmdb_abandon(commandBuffer);
    // Set again just below if there is no handle or the begin fails.
    commandBuffer->mFailed = false;
    if (commandBuffer->mCommandBuffer == VK_NULL_HANDLE) {
        commandBuffer->mFailed = true;
        return;
    }
    // The reset and the begin may fail as allocations do: the recording then
    // holds nothing, records nothing more and is never submitted.
    const VkResult reset = vkResetCommandBuffer(commandBuffer->mCommandBuffer, 0);
    VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // The begin is tried only after a successful reset; otherwise the reset's error is the one
    // logged.
    const VkResult begun = reset == VK_SUCCESS ? vkBeginCommandBuffer(commandBuffer->mCommandBuffer, &begin) : reset;
    commandBuffer->mRecording = begun == VK_SUCCESS;
    if (!commandBuffer->mRecording) {
        VORN_LOG_ERROR("Vulkan API", "A command buffer could not begin recording (VkResult %d); its work is not done.", int(begun));
        commandBuffer->mFailed = true;
        // Also marks commands skipped, so the dispatches, draws and traces that follow do nothing.
        commandBuffer->mSkippedCommands = true;
    }
}

void vk_cmdb_close(CommandBuffer* commandBuffer) {
    if (commandBuffer->mRecording) {
        // The fence of the submission makes nothing visible to the host: what
        // this recording wrote and the host maps after the wait (read-backs,
        // buffers a shader filled) is made visible to host reads here, or a
        // GPU with caches of its own may hand back stale bytes.
        VkMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
        // Source scope covers every write of the recording; the destination is the host, for
        // mapped reads after the fence.
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
        vk_cmdb_add_memory_barrier(commandBuffer, barrier);
    }
    const bool recording = commandBuffer->mRecording;
    // Flushing records the host barrier as the last command; a buffer that is not recording only
    // discards, putting textures back in their real layouts.
    if (recording) vk_cmdb_flush_barriers(commandBuffer);
    else vk_cmdb_discard_barriers(commandBuffer);
    commandBuffer->mRecording = false;
    // vkEndCommandBuffer is called only on a command buffer that actually began.
    if (!recording || commandBuffer->mCommandBuffer == VK_NULL_HANDLE) return;
    const VkResult result = vkEndCommandBuffer(commandBuffer->mCommandBuffer);
    if (result != VK_SUCCESS) {
        // An invalid command buffer: never submitted, reset before its next use.
        VORN_LOG_ERROR("Vulkan API", "A command buffer could not end recording (VkResult %d); its work is not done.", int(result));
        commandBuffer->mFailed = true;
        commandBuffer->mSkippedCommands = true;
    }
}

void vk_cmdb_note_layout(CommandBuffer* commandBuffer, Texture* texture) {
    // Only a texture's first change in a recording is noted: A to B to C notes A once. With id 0
    // nothing can mark it, so every change is noted.
    if (texture->mJournalRecording == commandBuffer->mRecordingId && commandBuffer->mRecordingId != 0) return;
    texture->mJournalRecording = commandBuffer->mRecordingId;
    commandBuffer->mLayoutJournal.push_back({texture, texture->mLayout});
}

void vk_cmdb_note_ended_query(CommandBuffer* commandBuffer, TimestampQuery* query) { commandBuffer->mEndedQueries.push_back(query); }

void vk_cmdb_abandon(CommandBuffer* commandBuffer) {
    vk_cmdb_discard_barriers(commandBuffer);
    // Latest notes last: the first note of each texture is its layout before the recording.
    const Vector<CommandBufferLayoutNote>& journal = commandBuffer->mLayoutJournal;
    // Walking newest to oldest ends on a texture's earliest note: with (T,A) then (T,B), T ends in
    // A, its layout before the recording.
    for (uint32_t i = journal.size(); i > 0; --i) {
        journal[i - 1].texture->mLayout = journal[i - 1].layout;
        // The mark is cleared so the texture's next recording notes it again.
        journal[i - 1].texture->mJournalRecording = 0;
    }
    // Marked not ended, so these queries are not read.
    for (TimestampQuery* query : commandBuffer->mEndedQueries) query->mEnded = false;
    if (commandBuffer->mEncodedSession != nullptr) vk_video_restore_coding_state(commandBuffer->mEncodedSession);
    commandBuffer->mEncodedSession = nullptr;
    commandBuffer->mLayoutJournal.clear();
    commandBuffer->mEndedQueries.clear();
}

void vk_cmdb_submitted(CommandBuffer* commandBuffer) {
    // Layouts stay as the recording left them; only the marks are cleared for the next recording.
    for (const CommandBufferLayoutNote& note : commandBuffer->mLayoutJournal) note.texture->mJournalRecording = 0;
    commandBuffer->mLayoutJournal.clear();
    commandBuffer->mEndedQueries.clear();
    commandBuffer->mEncodedSession = nullptr;
}

void vk_set_object_name(GraphicsDevice*, uint64_t, VkObjectType, const char*) {}

bool vk_cmdb_resource_missing(CommandBuffer* commandBuffer, const void* resource, const char* command, const char* name) {
    // A present resource returns false and changes nothing.
    if (resource != nullptr) return false;
    VORN_ASSERT_FAIL("Vulkan API: %s%s%s names a resource that was not made; it is skipped, and so is the work after it.", command,
                     name != nullptr ? " for binding " : "", name != nullptr ? name : "");
    // Every dispatch, draw and trace after this in the recording is skipped.
    commandBuffer->mSkippedCommands = true;
    return true;
}

}  // namespace vorn
