#pragma once
// What a device records, seen through its barrier, acceleration-structure
// build and video-encode entry points: every pipeline barrier, build and
// encode, in order, each passed on to the driver unchanged. For hazards the installed validation
// layer cannot see, a test reads the barriers between two commands here.
// One recorder at a time.

#include <vector>

#include "gfx/vulkan/vk_device.h"

namespace vorn::test {

// The two scopes of one barrier.
struct BarrierScope {
    VkPipelineStageFlags2 srcStages;
    VkAccessFlags2 srcAccess;
    VkPipelineStageFlags2 dstStages;
    VkAccessFlags2 dstAccess;

    // The stage is in the source scope (ALL_COMMANDS holds every stage but the host's) with
    // the access among the source accesses (MEMORY_WRITE holds every write).
    bool waits_for(VkPipelineStageFlags2 stage, VkAccessFlags2 access = VK_ACCESS_2_NONE) const;
    // The same for the destination scope (MEMORY_READ and MEMORY_WRITE hold
    // every read and every write).
    bool makes_visible_to(VkPipelineStageFlags2 stage, VkAccessFlags2 access = VK_ACCESS_2_NONE) const;
};

// The scopes of a memory, buffer or image barrier.
template <class Barrier>
BarrierScope scope_of(const Barrier& barrier) {
    return {barrier.srcStageMask, barrier.srcAccessMask, barrier.dstStageMask, barrier.dstAccessMask};
}

struct RecordedCommand {
    enum class EKind { Barrier, Build, Encode };
    EKind kind;
    std::vector<VkMemoryBarrier2> memory;
    std::vector<VkBufferMemoryBarrier2> buffers;
    std::vector<VkImageMemoryBarrier2> images;
    // An encode's bitstream range.
    VkDeviceSize bitstreamRange = 0;

    // The scope of every barrier of the command, memory barriers first.
    std::vector<BarrierScope> scopes() const;
    // The image barriers of one image.
    std::vector<VkImageMemoryBarrier2> images_of(VkImage image) const;
};

class CommandRecorder {
public:
    explicit CommandRecorder(GraphicsDevice* device);
    ~CommandRecorder();
    CommandRecorder(const CommandRecorder&) = delete;
    CommandRecorder& operator=(const CommandRecorder&) = delete;

    const std::vector<RecordedCommand>& commands() const { return mCommands; }
    // Positions of the builds, or of the encodes, among the commands.
    std::vector<size_t> builds() const { return positions_of(RecordedCommand::EKind::Build); }
    std::vector<size_t> encodes() const { return positions_of(RecordedCommand::EKind::Encode); }
    // The barrier command recorded right before position `command`; null
    // when the command before it is not a barrier.
    const RecordedCommand* barrier_before(size_t command) const;
    // The scope of every barrier recorded between two positions.
    std::vector<BarrierScope> scopes_between(size_t first, size_t last) const;
    void clear() { mCommands.clear(); }

private:
    std::vector<size_t> positions_of(RecordedCommand::EKind kind) const;
    static void VKAPI_CALL record_barrier(VkCommandBuffer commandBuffer, const VkDependencyInfo* dependency);
    static void VKAPI_CALL record_build(VkCommandBuffer commandBuffer, uint32_t count,
                                        const VkAccelerationStructureBuildGeometryInfoKHR* infos,
                                        const VkAccelerationStructureBuildRangeInfoKHR* const* ranges);
    static void VKAPI_CALL record_encode(VkCommandBuffer commandBuffer, const VkVideoEncodeInfoKHR* info);

    GraphicsDevice* mDevice;
    PFN_vkCmdPipelineBarrier2 mBarrier;
    PFN_vkCmdBuildAccelerationStructuresKHR mBuild;
    PFN_vkCmdEncodeVideoKHR mEncode;
    std::vector<RecordedCommand> mCommands;
};

}  // namespace vorn::test
