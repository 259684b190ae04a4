#pragma once
// The recording object of the Vulkan backend. Commands never record pipeline
// barriers themselves: they request layout transitions and buffer or memory
// dependencies, which the command buffer merges (one image barrier per texture,
// one global memory barrier) and flushes as a single vkCmdPipelineBarrier2
// right before the next Vulkan command and when recording is closed.

#include "core/vector.h"
#include "gfx/vulkan/vk_device.h"

namespace vorn {

struct Texture;

struct TimestampQuery;
struct VideoSession;

// A texture's layout before a recording first changed it: put back when the
// recording never ran.
struct CommandBufferLayoutNote {
    Texture* texture;
    VkImageLayout layout;
};

struct CommandBufferViewport {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
};

struct CommandBuffer {
    Allocator* mOwner;
    GraphicsDevice* mDevice;
    ECommandBufferType mType;
    VkCommandPool mPool = VK_NULL_HANDLE;  // this command buffer's alone
    VkCommandBuffer mCommandBuffer = VK_NULL_HANDLE;
    // Synchronisation still owed, in the form vkCmdPipelineBarrier2 takes it.
    Vector<VkMemoryBarrier2> mPendingMemoryBarriers;
    Vector<VkBufferMemoryBarrier2> mPendingBufferBarriers;
    Vector<VkImageMemoryBarrier2> mPendingImageBarriers;
    // Texture i owns pending image barrier i.
    Vector<Texture*> mTrackedTextures;
    // Between a cmdb_reset that began recording and the cmdb_close that ends it.
    bool mRecording = false;
    // Incremented by every cmdb_reset.
    uint32_t mEpoch = 0;
    // The recording begun by the last cmdb_reset, unique on the device; 0
    // before the first. Pipelines keep its descriptor sets apart from those of
    // other recordings in progress.
    uint64_t mRecordingId = 0;
    // The last cmdb_set_viewport rectangle; kept across cmdb_reset.
    CommandBufferViewport mViewport = {};
    // The epoch whose recording holds the viewport and scissor commands: a
    // draw in any other recording records them again from mViewport.
    uint32_t mViewportEpoch = 0;
    Texture* mRenderTargets[4] = {};
    uint32_t mRenderTargetCount = 0;
    bool mPresentRequested = false;
    SwapChain* mPresentSwapChain = nullptr;
    // A command of the recording named a resource that does not exist (it
    // could not be made): it was skipped, and so is every dispatch, draw and
    // trace after it, whose bindings it may have left unwritten.
    bool mSkippedCommands = false;
    // The recording could not be begun or ended, or its submission was
    // refused: none of it ran, and it is not submitted. Cleared by cmdb_reset.
    bool mFailed = false;
    // What the recording changed that only holds once it runs: the layouts
    // its textures had before it, the timestamp queries it ended.
    Vector<CommandBufferLayoutNote> mLayoutJournal;
    Vector<TimestampQuery*> mEndedQueries;
    // The video session the recording encodes with, whose coding state
    // before it is noted in the session.
    VideoSession* mEncodedSession = nullptr;

    CommandBuffer(Allocator* owner, GraphicsDevice* device, ECommandBufferType type)
        : mOwner(owner),
          mDevice(device),
          mType(type),
          mPendingMemoryBarriers(owner),
          mPendingBufferBarriers(owner),
          mPendingImageBarriers(owner),
          mTrackedTextures(owner),
          mLayoutJournal(owner),
          mEndedQueries(owner) {}
};

// Whether commands may be recorded: between a cmdb_reset whose begin
// succeeded and the cmdb_close. A recording that could not begin records
// nothing into its command buffer (it is not in the recording state), and
// nothing of it is submitted: every recording command returns at once.
inline bool vk_cmdb_recording(const CommandBuffer* commandBuffer) { return commandBuffer != nullptr && commandBuffer->mRecording; }

// True, with a line naming the command and the binding (null for none),
// when the resource is missing: the caller skips the command, and the
// recording skips the dispatches, draws and traces after it.
bool vk_cmdb_resource_missing(CommandBuffer* commandBuffer, const void* resource, const char* command, const char* name = nullptr);

// Entry points. Creation gives null, with a line saying why, when the device
// has no queue family of the type or the pool or command buffer could not be made.
CommandBuffer* vk_create_command_buffer(GraphicsDevice* device, ECommandBufferType type);
void vk_destroy_command_buffer(CommandBuffer* commandBuffer);
void vk_cmdb_reset(CommandBuffer* commandBuffer);
void vk_cmdb_close(CommandBuffer* commandBuffer);
void vk_cmdb_buffer_barrier(CommandBuffer* commandBuffer, GraphicsBuffer* buffer);
// Ownership of an exportable buffer's memory, which another API (CUDA) also
// writes or reads: the acquire from VK_QUEUE_FAMILY_EXTERNAL goes before the
// commands that use what the other API wrote, the release back after the
// last command before the other API uses the memory again. Vulkan leaves the
// contents undefined to a queue family that did not acquire them, whatever
// the buffer's sharing mode. Buffers not shared outside Vulkan need neither:
// nothing is recorded for them.
void vk_cmdb_acquire_external_buffer(CommandBuffer* commandBuffer, GraphicsBuffer* buffer);
void vk_cmdb_release_external_buffer(CommandBuffer* commandBuffer, GraphicsBuffer* buffer);
void vk_cmdb_texture_barrier(CommandBuffer* commandBuffer, Texture* texture);
void vk_cmdb_render_texture_barrier(CommandBuffer* commandBuffer, RenderTexture* texture);

// What the recording commands use.
void vk_cmdb_add_memory_barrier(CommandBuffer* commandBuffer, const VkMemoryBarrier2& barrier);
void vk_cmdb_add_buffer_barrier(CommandBuffer* commandBuffer, const VkBufferMemoryBarrier2& barrier);
// Queues a barrier over the whole buffer with the given scopes.
void vk_cmdb_add_whole_buffer_barrier(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, VkPipelineStageFlags2 srcStages,
                                      VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStages, VkAccessFlags2 dstAccess);
// Orders a transfer write to the buffer before any later use of it.
void vk_cmdb_add_transfer_barrier(CommandBuffer* commandBuffer, GraphicsBuffer* buffer);
// The same for a transfer write to a texture that stays in its layout (a clear
// or a copy into it): a later use in that layout requests no transition that
// would wait for the write.
void vk_cmdb_add_texture_transfer_barrier(CommandBuffer* commandBuffer, Texture* texture);
void vk_cmdb_add_image_barrier(CommandBuffer* commandBuffer, Texture* texture, const VkImageMemoryBarrier2& barrier);
// Requests newLayout for the texture; masks follow from the two layouts and
// merge into the texture's pending barrier when it has one.
void vk_cmdb_transition_texture(CommandBuffer* commandBuffer, Texture* texture, VkImageLayout newLayout);
void vk_cmdb_flush_barriers(CommandBuffer* commandBuffer);
// Forgets every pending barrier without recording it.
void vk_cmdb_reset_layout_tracking(CommandBuffer* commandBuffer);
// Drops the pending barriers of an abandoned recording: every texture they
// would have transitioned goes back to the layout it really is in, then the
// barriers are forgotten.
void vk_cmdb_discard_barriers(CommandBuffer* commandBuffer);

// The recording will not run (it failed, or its submission was refused):
// every texture goes back to the layout it had before it, and the timestamp
// queries it ended are not read. The caller has already logged why.
void vk_cmdb_abandon(CommandBuffer* commandBuffer);
// The recording was submitted: what it changed holds.
void vk_cmdb_submitted(CommandBuffer* commandBuffer);
// Notes the layout a texture has before the recording changes it.
void vk_cmdb_note_layout(CommandBuffer* commandBuffer, Texture* texture);
// Notes a timestamp query the recording ended.
void vk_cmdb_note_ended_query(CommandBuffer* commandBuffer, TimestampQuery* query);

// Whether a recording may still be in progress or running on the device:
// each command buffer's current one is, from its cmdb_reset until its next
// reset or its destruction (by then it has been submitted and waited for).
bool vk_is_recording_live(GraphicsDevice* device, uint64_t recording);

// On a video command buffer a stage mask with any bit outside
// TOP|BOTTOM|ALL_COMMANDS|VIDEO_ENCODE becomes ALL_COMMANDS.
VkPipelineStageFlags2 vk_cmdb_restrict_stages(const CommandBuffer* commandBuffer, VkPipelineStageFlags2 stages);
// On a video command buffer only the accesses its queue performs stay: video
// encode and memory, and transfers where the family runs them. What another
// queue wrote was made available when that queue's submission was waited for.
VkAccessFlags2 vk_cmdb_restrict_access(const CommandBuffer* commandBuffer, VkAccessFlags2 access);

// Debug naming hook for buffers and pipelines; this backend names nothing.
void vk_set_object_name(GraphicsDevice* device, uint64_t handle, VkObjectType type, const char* name);

}  // namespace vorn
