/*
 * Collects synchronization2 barriers per command buffer and emits them all in one pipeline-barrier
 * command at flush. Memory barriers merge into a single entry and buffer barriers are appended.
 * Each texture has at most one pending image barrier, found through its mPendingBarrier index into
 * the parallel mPendingImageBarriers and mTrackedTextures lists; later transitions or barriers on
 * the same texture OR their masks into that entry. For video-encode command buffers, stage and
 * access masks are narrowed first. A texture's mLayout changes when a transition is queued, ahead
 * of the GPU, until flush emits it or discard rolls it back.
 */
#include "core/log.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_formats.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

namespace {

// The stages a video-encode command buffer keeps as given. A mask with any other bit becomes
// ALL_COMMANDS.
constexpr VkPipelineStageFlags2 kVideoStages = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT |
                                               VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR;
constexpr VkAccessFlags2 kMemoryReadWrite = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
// A depth/stencil attachment is tested against in the fragment-test stages,
// and a multisample resolve reads and writes it as the colour-attachment
// stage does colours: the resolve is in that stage whatever the format.
constexpr VkPipelineStageFlags2 kDepthStencilStages = VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT |
                                                      VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
                                                      VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;

// The stage and access half of one side of a barrier.
struct Scope {
    VkPipelineStageFlags2 stages;
    VkAccessFlags2 access;
};

// What has to finish before a texture may leave its current layout.
Scope source_scope(VkImageLayout current, VkImageLayout next) {
    switch (current) {
        case VK_IMAGE_LAYOUT_GENERAL: return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kMemoryReadWrite};
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            return {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
        case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
            return {kDepthStencilStages, VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return {VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
        // Reads leave nothing to make available, but the layout change writes
        // the image and must not overtake a copy still reading it.
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return {VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_NONE};
        // Any current layout not listed (UNDEFINED, for example) waits on nothing. The exception
        // is a move into a depth-stencil attachment, which waits on all commands and all memory
        // accesses. For example, UNDEFINED to COLOR_ATTACHMENT gives top-of-pipe with no access.
        default:
            if (next == VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)
                return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kMemoryReadWrite};
            return {VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, VK_ACCESS_2_NONE};
    }
}

// What waits for the texture in its new layout.
Scope destination_scope(VkImageLayout next) {
    switch (next) {
        case VK_IMAGE_LAYOUT_GENERAL: return {VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kMemoryReadWrite};
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            return {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
        case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
            return {kDepthStencilStages, VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                             VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT |
                                             VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return {VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return {VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
        // Video coding reads its source picture and reads and writes the DPB
        // pictures: it must wait for their layout change.
        case VK_IMAGE_LAYOUT_VIDEO_ENCODE_SRC_KHR:
            return {VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR, VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR};
        case VK_IMAGE_LAYOUT_VIDEO_ENCODE_DPB_KHR:
            return {VK_PIPELINE_STAGE_2_VIDEO_ENCODE_BIT_KHR,
                    VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR | VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR};
        // Any other target layout is covered by bottom-of-pipe with memory read.
        default: return {VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, VK_ACCESS_2_MEMORY_READ_BIT};
    }
}

// The pending barrier of the texture in this command buffer, or null. The
// index is checked against the tracked list, so a texture that another
// command buffer is tracking is never mistaken for one of ours.
VkImageMemoryBarrier2* pending_barrier(CommandBuffer* commandBuffer, Texture* texture) {
    uint32_t index = texture->mPendingBarrier;
    // For example, if command buffer A tracks the texture at index 2 and B has only one entry, the
    // bounds check fails for B. If B's entry 2 holds another texture, the identity check fails
    // instead.
    if (index == kVkNoPendingBarrier || index >= commandBuffer->mTrackedTextures.size() ||
        commandBuffer->mTrackedTextures[index] != texture)
        return nullptr;
    return &commandBuffer->mPendingImageBarriers[index];
}

void track(CommandBuffer* commandBuffer, Texture* texture, const VkImageMemoryBarrier2& barrier) {
    // The index is taken before the push, so it equals the new entry's position. Both vectors grow
    // together and stay aligned by index.
    texture->mPendingBarrier = commandBuffer->mPendingImageBarriers.size();
    commandBuffer->mPendingImageBarriers.push_back(barrier);
    commandBuffer->mTrackedTextures.push_back(texture);
}

void merge(VkImageMemoryBarrier2& into, VkImageLayout newLayout, const Scope& source, const Scope& destination) {
    // oldLayout is kept, so queuing A to B and then B to C in one batch yields a single A to C
    // barrier carrying the union of both sets of masks.
    into.newLayout = newLayout;
    into.srcStageMask |= source.stages;
    into.srcAccessMask |= source.access;
    into.dstStageMask |= destination.stages;
    into.dstAccessMask |= destination.access;
}

}  // namespace

VkPipelineStageFlags2 vk_cmdb_restrict_stages(const CommandBuffer* commandBuffer, VkPipelineStageFlags2 stages) {
    if (commandBuffer->mType != ECommandBufferType::VideoEncode) return stages;
    // For example, a COMPUTE_SHADER mask on a video-encode buffer becomes ALL_COMMANDS, while
    // TOP_OF_PIPE with VIDEO_ENCODE stays as it is.
    return (stages & ~kVideoStages) != 0 ? VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT : stages;
}

VkAccessFlags2 vk_cmdb_restrict_access(const CommandBuffer* commandBuffer, VkAccessFlags2 access) {
    if (commandBuffer->mType != ECommandBufferType::VideoEncode) return access;
    // Access bits outside kept are dropped; for example, SHADER_READ with MEMORY_READ leaves
    // MEMORY_READ. The transfer bits survive only when the device has the VideoEncodeTransfer
    // capability.
    VkAccessFlags2 kept = kMemoryReadWrite | VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR | VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR;
    if (has_any_flag(commandBuffer->mDevice->mCapabilities, EDeviceCapability::VideoEncodeTransfer))
        kept |= VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
    return access & kept;
}

void vk_cmdb_add_memory_barrier(CommandBuffer* commandBuffer, const VkMemoryBarrier2& barrier) {
    VkMemoryBarrier2 restricted = barrier;
    restricted.srcStageMask = vk_cmdb_restrict_stages(commandBuffer, barrier.srcStageMask);
    restricted.dstStageMask = vk_cmdb_restrict_stages(commandBuffer, barrier.dstStageMask);
    restricted.srcAccessMask = vk_cmdb_restrict_access(commandBuffer, barrier.srcAccessMask);
    restricted.dstAccessMask = vk_cmdb_restrict_access(commandBuffer, barrier.dstAccessMask);
    // At most one memory barrier is ever pending; each later one ORs its narrowed masks into entry
    // 0.
    if (!commandBuffer->mPendingMemoryBarriers.empty()) {
        VkMemoryBarrier2& pending = commandBuffer->mPendingMemoryBarriers[0];
        pending.srcStageMask |= restricted.srcStageMask;
        pending.srcAccessMask |= restricted.srcAccessMask;
        pending.dstStageMask |= restricted.dstStageMask;
        pending.dstAccessMask |= restricted.dstAccessMask;
        return;
    }
    commandBuffer->mPendingMemoryBarriers.push_back(restricted);
}

void vk_cmdb_add_buffer_barrier(CommandBuffer* commandBuffer, const VkBufferMemoryBarrier2& barrier) {
    VkBufferMemoryBarrier2 restricted = barrier;
    restricted.srcStageMask = vk_cmdb_restrict_stages(commandBuffer, barrier.srcStageMask);
    restricted.dstStageMask = vk_cmdb_restrict_stages(commandBuffer, barrier.dstStageMask);
    restricted.srcAccessMask = vk_cmdb_restrict_access(commandBuffer, barrier.srcAccessMask);
    restricted.dstAccessMask = vk_cmdb_restrict_access(commandBuffer, barrier.dstAccessMask);
    // Buffer barriers are never merged: two barriers on the same buffer give two entries.
    commandBuffer->mPendingBufferBarriers.push_back(restricted);
}

void vk_cmdb_add_whole_buffer_barrier(CommandBuffer* commandBuffer, GraphicsBuffer* buffer, VkPipelineStageFlags2 srcStages,
                                      VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStages, VkAccessFlags2 dstAccess) {
    VkBufferMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
    barrier.srcStageMask = srcStages;
    barrier.srcAccessMask = srcAccess;
    barrier.dstStageMask = dstStages;
    barrier.dstAccessMask = dstAccess;
    // Ignored queue families mean no ownership transfer, and offset 0 with VK_WHOLE_SIZE covers
    // the entire buffer.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer->mBuffer;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    vk_cmdb_add_buffer_barrier(commandBuffer, barrier);
}

namespace {

// A barrier over every subresource that keeps the texture in its layout.
void add_same_layout_barrier(CommandBuffer* commandBuffer, Texture* texture, VkPipelineStageFlags2 srcStages,
                             VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStages, VkAccessFlags2 dstAccess) {
    VkImageMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = srcStages;
    barrier.srcAccessMask = srcAccess;
    barrier.dstStageMask = dstStages;
    barrier.dstAccessMask = dstAccess;
    // Old and new layout are equal, so only a memory dependency results. Going through
    // vk_cmdb_add_image_barrier lets it merge into a pending transition of the same texture.
    barrier.oldLayout = texture->mLayout;
    barrier.newLayout = texture->mLayout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture->mImage;
    barrier.subresourceRange = vk_texture_subresource_range(texture);
    vk_cmdb_add_image_barrier(commandBuffer, texture, barrier);
}

}  // namespace

void vk_cmdb_add_transfer_barrier(CommandBuffer* commandBuffer, GraphicsBuffer* buffer) {
    // Waits for transfer writes to the buffer before any later command reads or writes it.
    vk_cmdb_add_whole_buffer_barrier(commandBuffer, buffer, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                                     VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kMemoryReadWrite);
}

void vk_cmdb_add_texture_transfer_barrier(CommandBuffer* commandBuffer, Texture* texture) {
    add_same_layout_barrier(commandBuffer, texture, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kMemoryReadWrite);
}

void vk_cmdb_add_image_barrier(CommandBuffer* commandBuffer, Texture* texture, const VkImageMemoryBarrier2& barrier) {
    Scope source = {vk_cmdb_restrict_stages(commandBuffer, barrier.srcStageMask),
                    vk_cmdb_restrict_access(commandBuffer, barrier.srcAccessMask)};
    Scope destination = {vk_cmdb_restrict_stages(commandBuffer, barrier.dstStageMask),
                         vk_cmdb_restrict_access(commandBuffer, barrier.dstAccessMask)};
    if (VkImageMemoryBarrier2* pending = pending_barrier(commandBuffer, texture)) {
        // For a same-layout barrier, newLayout equals the texture's mLayout, which a queued
        // transition has already set to the pending entry's newLayout, so the merge does not
        // change the target layout.
        merge(*pending, barrier.newLayout, source, destination);
        return;
    }
    VkImageMemoryBarrier2 restricted = barrier;
    restricted.srcStageMask = source.stages;
    restricted.dstStageMask = destination.stages;
    restricted.srcAccessMask = source.access;
    restricted.dstAccessMask = destination.access;
    track(commandBuffer, texture, restricted);
}

void vk_cmdb_transition_texture(CommandBuffer* commandBuffer, Texture* texture, VkImageLayout newLayout) {
    // Nothing is queued when the texture is already in the layout.
    if (newLayout == texture->mLayout) return;
    // Called while mLayout still holds the layout before this transition.
    vk_cmdb_note_layout(commandBuffer, texture);
    Scope source = source_scope(texture->mLayout, newLayout);
    Scope destination = destination_scope(newLayout);
    // The per-layout scopes are narrowed after lookup, like every other barrier in this file.
    source.stages = vk_cmdb_restrict_stages(commandBuffer, source.stages);
    destination.stages = vk_cmdb_restrict_stages(commandBuffer, destination.stages);
    source.access = vk_cmdb_restrict_access(commandBuffer, source.access);
    destination.access = vk_cmdb_restrict_access(commandBuffer, destination.access);

    if (VkImageMemoryBarrier2* pending = pending_barrier(commandBuffer, texture)) {
        merge(*pending, newLayout, source, destination);
    } else {
        VkImageMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        barrier.srcStageMask = source.stages;
        barrier.srcAccessMask = source.access;
        barrier.dstStageMask = destination.stages;
        barrier.dstAccessMask = destination.access;
        barrier.oldLayout = texture->mLayout;
        barrier.newLayout = newLayout;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->mImage;
        barrier.subresourceRange = vk_texture_subresource_range(texture);
        track(commandBuffer, texture, barrier);
    }
    // Updated at queue time, so the next transition in the same batch reads this layout as its
    // source. For example, GENERAL to TRANSFER_DST and then back makes the second lookup start
    // from TRANSFER_DST.
    texture->mLayout = newLayout;
}

void vk_cmdb_flush_barriers(CommandBuffer* commandBuffer) {
    // With nothing pending, no command is recorded and tracking is left as it is.
    if (commandBuffer->mPendingMemoryBarriers.empty() && commandBuffer->mPendingBufferBarriers.empty() &&
        commandBuffer->mPendingImageBarriers.empty())
        return;
    VkDependencyInfo dependency = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.memoryBarrierCount = commandBuffer->mPendingMemoryBarriers.size();
    dependency.pMemoryBarriers = commandBuffer->mPendingMemoryBarriers.data();
    dependency.bufferMemoryBarrierCount = commandBuffer->mPendingBufferBarriers.size();
    dependency.pBufferMemoryBarriers = commandBuffer->mPendingBufferBarriers.data();
    dependency.imageMemoryBarrierCount = commandBuffer->mPendingImageBarriers.size();
    dependency.pImageMemoryBarriers = commandBuffer->mPendingImageBarriers.data();
    // With a null native command buffer, nothing is recorded, but tracking is still cleared and
    // layouts keep their queued values.
    if (commandBuffer->mCommandBuffer != VK_NULL_HANDLE)
        commandBuffer->mDevice->mCmdPipelineBarrier2(commandBuffer->mCommandBuffer, &dependency);
    vk_cmdb_reset_layout_tracking(commandBuffer);
}

void vk_cmdb_reset_layout_tracking(CommandBuffer* commandBuffer) {
    // Clearing each index makes later lookups from any command buffer miss until the texture is
    // tracked again.
    for (Texture* texture : commandBuffer->mTrackedTextures) texture->mPendingBarrier = kVkNoPendingBarrier;
    commandBuffer->mTrackedTextures.clear();
    commandBuffer->mPendingImageBarriers.clear();
    commandBuffer->mPendingBufferBarriers.clear();
    commandBuffer->mPendingMemoryBarriers.clear();
}

void vk_cmdb_discard_barriers(CommandBuffer* commandBuffer) {
    // A dropped barrier never ran: its texture is still in the barrier's old layout.
    for (uint32_t i = 0; i < commandBuffer->mTrackedTextures.size(); ++i)
        commandBuffer->mTrackedTextures[i]->mLayout = commandBuffer->mPendingImageBarriers[i].oldLayout;
    vk_cmdb_reset_layout_tracking(commandBuffer);
}

void vk_cmdb_buffer_barrier(CommandBuffer* commandBuffer, GraphicsBuffer* buffer) {
    if (vk_cmdb_resource_missing(commandBuffer, buffer, "cmdb_buffer_barrier")) return;
    constexpr VkAccessFlags2 kShaderReadWrite = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
    VkAccessFlags2 srcAccess;
    VkAccessFlags2 dstAccess;
    // For a video bitstream buffer, the barrier waits for encoder writes before a transfer reads
    // them.
    if (has_any_flag(buffer->mFlags, EBufferFlags::VideoBitstream)) {
        srcAccess = VK_ACCESS_2_VIDEO_ENCODE_WRITE_BIT_KHR;
        dstAccess = VK_ACCESS_2_TRANSFER_READ_BIT;
    } else {
        // Shader accesses on both sides, plus transfers: a buffer a shader
        // wrote is often copied out next in the same recording (and one a
        // copy filled is read by a shader), and without the transfer bits the
        // copy may see stale caches on a real GPU.
        srcAccess = kShaderReadWrite | VK_ACCESS_2_TRANSFER_WRITE_BIT;
        dstAccess = kShaderReadWrite | VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
        // Read kinds that other commands use are added from the buffer's flags, so indirect,
        // vertex and index reads also wait.
        if (has_any_flag(buffer->mFlags, EBufferFlags::IndirectArguments)) dstAccess |= VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
        if (has_any_flag(buffer->mFlags, EBufferFlags::VertexBuffer)) dstAccess |= VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT;
        if (has_any_flag(buffer->mFlags, EBufferFlags::IndexBuffer)) dstAccess |= VK_ACCESS_2_INDEX_READ_BIT;
    }
    vk_cmdb_add_whole_buffer_barrier(commandBuffer, buffer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, srcAccess,
                                     VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, dstAccess);
}

void vk_cmdb_texture_barrier(CommandBuffer* commandBuffer, Texture* texture) {
    if (vk_cmdb_resource_missing(commandBuffer, texture, "cmdb_texture_barrier")) return;
    // The writes waited for are those of any shader: passes write images from
    // fragment shaders and ray generation as well as from compute.
    constexpr VkAccessFlags2 kShaderReadWrite = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
    // The source stages are whatever vk_shader_stages gives for this device; the destination is
    // all commands.
    add_same_layout_barrier(commandBuffer, texture, vk_shader_stages(commandBuffer->mDevice), kShaderReadWrite,
                            VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kShaderReadWrite);
}

void vk_cmdb_render_texture_barrier(CommandBuffer* commandBuffer, RenderTexture* texture) {
    // The RenderTexture pointer is passed as a Texture, so it takes the same same-layout shader
    // barrier.
    vk_cmdb_texture_barrier(commandBuffer, texture);
}

}  // namespace vorn
