#include "tests/gfx/recorded_commands.h"

#include <gtest/gtest.h>

namespace vorn::test {

namespace {

CommandRecorder* gActive = nullptr;

// ALL_COMMANDS holds what commands on a queue do, and host accesses are not
// among them: the host stage counts only when named.
bool has_stage(VkPipelineStageFlags2 mask, VkPipelineStageFlags2 stage) {
    if ((mask & stage) == stage) return true;
    return (stage & VK_PIPELINE_STAGE_2_HOST_BIT) == 0 && (mask & VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT) != 0;
}

bool has_access(VkAccessFlags2 mask, VkAccessFlags2 access, VkAccessFlags2 generic) {
    return (mask & access) == access || (mask & generic) != 0;
}

// The read bits among the accesses a test asks about; the rest are writes.
constexpr VkAccessFlags2 kReads = VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_2_SHADER_READ_BIT |
                                  VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                  VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_HOST_READ_BIT | VK_ACCESS_2_MEMORY_READ_BIT |
                                  VK_ACCESS_2_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_2_VIDEO_ENCODE_READ_BIT_KHR;

bool has_accesses(VkAccessFlags2 mask, VkAccessFlags2 access) {
    return has_access(mask, access & kReads, VK_ACCESS_2_MEMORY_READ_BIT) &&
           has_access(mask, access & ~kReads, VK_ACCESS_2_MEMORY_WRITE_BIT);
}

}  // namespace

bool BarrierScope::waits_for(VkPipelineStageFlags2 stage, VkAccessFlags2 access) const {
    return has_stage(srcStages, stage) && has_accesses(srcAccess, access);
}

bool BarrierScope::makes_visible_to(VkPipelineStageFlags2 stage, VkAccessFlags2 access) const {
    return has_stage(dstStages, stage) && has_accesses(dstAccess, access);
}

std::vector<BarrierScope> RecordedCommand::scopes() const {
    std::vector<BarrierScope> all;
    for (const VkMemoryBarrier2& barrier : memory) all.push_back(scope_of(barrier));
    for (const VkBufferMemoryBarrier2& barrier : buffers) all.push_back(scope_of(barrier));
    for (const VkImageMemoryBarrier2& barrier : images) all.push_back(scope_of(barrier));
    return all;
}

std::vector<VkImageMemoryBarrier2> RecordedCommand::images_of(VkImage image) const {
    std::vector<VkImageMemoryBarrier2> found;
    for (const VkImageMemoryBarrier2& barrier : images)
        if (barrier.image == image) found.push_back(barrier);
    return found;
}

CommandRecorder::CommandRecorder(GraphicsDevice* device)
    : mDevice(device),
      mBarrier(device->mCmdPipelineBarrier2),
      mBuild(device->mCmdBuildAccelerationStructures),
      mEncode(device->mVideo.cmdEncodeVideo) {
    EXPECT_EQ(gActive, nullptr) << "one command recorder at a time";
    gActive = this;
    device->mCmdPipelineBarrier2 = record_barrier;
    device->mCmdBuildAccelerationStructures = record_build;
    // A device without video encode has no encode entry point to stand in for.
    if (mEncode != nullptr) device->mVideo.cmdEncodeVideo = record_encode;
}

CommandRecorder::~CommandRecorder() {
    mDevice->mCmdPipelineBarrier2 = mBarrier;
    mDevice->mCmdBuildAccelerationStructures = mBuild;
    mDevice->mVideo.cmdEncodeVideo = mEncode;
    gActive = nullptr;
}

std::vector<size_t> CommandRecorder::positions_of(RecordedCommand::EKind kind) const {
    std::vector<size_t> positions;
    for (size_t i = 0; i < mCommands.size(); ++i)
        if (mCommands[i].kind == kind) positions.push_back(i);
    return positions;
}

const RecordedCommand* CommandRecorder::barrier_before(size_t command) const {
    if (command == 0 || command > mCommands.size()) return nullptr;
    const RecordedCommand& before = mCommands[command - 1];
    return before.kind == RecordedCommand::EKind::Barrier ? &before : nullptr;
}

std::vector<BarrierScope> CommandRecorder::scopes_between(size_t first, size_t last) const {
    std::vector<BarrierScope> all;
    for (size_t i = first + 1; i < last && i < mCommands.size(); ++i) {
        std::vector<BarrierScope> scopes = mCommands[i].scopes();
        all.insert(all.end(), scopes.begin(), scopes.end());
    }
    return all;
}

void VKAPI_CALL CommandRecorder::record_barrier(VkCommandBuffer commandBuffer, const VkDependencyInfo* dependency) {
    RecordedCommand command = {RecordedCommand::EKind::Barrier, {}, {}, {}};
    command.memory.assign(dependency->pMemoryBarriers, dependency->pMemoryBarriers + dependency->memoryBarrierCount);
    command.buffers.assign(dependency->pBufferMemoryBarriers,
                           dependency->pBufferMemoryBarriers + dependency->bufferMemoryBarrierCount);
    command.images.assign(dependency->pImageMemoryBarriers, dependency->pImageMemoryBarriers + dependency->imageMemoryBarrierCount);
    gActive->mCommands.push_back(std::move(command));
    gActive->mBarrier(commandBuffer, dependency);
}

void VKAPI_CALL CommandRecorder::record_build(VkCommandBuffer commandBuffer, uint32_t count,
                                              const VkAccelerationStructureBuildGeometryInfoKHR* infos,
                                              const VkAccelerationStructureBuildRangeInfoKHR* const* ranges) {
    gActive->mCommands.push_back({RecordedCommand::EKind::Build, {}, {}, {}});
    gActive->mBuild(commandBuffer, count, infos, ranges);
}

void VKAPI_CALL CommandRecorder::record_encode(VkCommandBuffer commandBuffer, const VkVideoEncodeInfoKHR* info) {
    gActive->mCommands.push_back({RecordedCommand::EKind::Encode, {}, {}, {}, info->dstBufferRange});
    gActive->mEncode(commandBuffer, info);
}

}  // namespace vorn::test
