#pragma once
// Pipeline layouts built from a binding table, and the descriptor sets the
// binding commands write into. Sets are never reused while a recording that
// bound them may still run: each pipeline keeps a ring of descriptor-set
// groups, and every recording positioned on it claims a group of its own per
// advancing dispatch, draw or trace. Groups go back to the ring when their
// recording is over (its command buffer reset or destroyed), so the ring
// grows to what the recordings in progress at once need, and several command
// buffers may record with one pipeline at the same time.

#include "gfx/vulkan/vk_pipeline_refusal.h"
#include "gfx/vulkan/vk_shader_bindings.h"

namespace vorn {

struct CommandBuffer;
struct GraphicsDevice;

inline constexpr uint32_t kVkPushConstantSize = 64;

inline constexpr VkShaderStageFlags kVkComputeStages = VK_SHADER_STAGE_COMPUTE_BIT;
inline constexpr VkShaderStageFlags kVkGraphicsStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
inline constexpr VkShaderStageFlags kVkRayTracingStages =
    VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR;

struct PipelineLayout {
    PipelineLayout(Allocator* owner, GraphicsDevice* device)
        : mOwner(owner), mDevice(device), mSetLayouts(owner), mSets(owner) {}

    Allocator* mOwner;
    GraphicsDevice* mDevice;
    // One per set, set 0 first; a set without bindings still has one.
    Vector<VkDescriptorSetLayout> mSetLayouts;
    VkPipelineLayout mLayout = VK_NULL_HANDLE;
    Vector<DescriptorSetBindings> mSets;
};

// One descriptor set per set of a layout, from a pool of its own.
struct DescriptorSetGroup {
    DescriptorSetGroup(Allocator* owner, GraphicsDevice* device) : mOwner(owner), mDevice(device), mSets(owner) {}

    Allocator* mOwner;
    GraphicsDevice* mDevice;
    VkDescriptorPool mPool = VK_NULL_HANDLE;
    Vector<VkDescriptorSet> mSets;
    // The recording that last wrote the sets (0: none yet).
    uint64_t mRecording = 0;
};

inline constexpr uint32_t kVkNoRingGroup = 0xFFFFFFFF;

// Where one recording stands on a ring.
struct RingCursor {
    uint64_t mRecording;
    // Advancing commands the recording has issued with the pipeline: its ring index.
    uint32_t mIndex;
    // The group the binding commands write and the next command binds;
    // kVkNoRingGroup until the recording claims one.
    uint32_t mGroup;
    // Where the search for the recording's next group starts: after its last
    // one, where a recording alone on the ring finds a free group at once.
    uint32_t mSearchFrom;
};

// The tail every pipeline object shares.
struct DescriptorSetRing {
    explicit DescriptorSetRing(Allocator* owner) : mGroups(owner), mCursors(owner) {}

    Vector<DescriptorSetGroup*> mGroups;
    // One per recording that has positioned the ring and may not be over.
    Vector<RingCursor> mCursors;
};

// The layout of a table's bindings with one 64-byte push-constant range; every
// binding and the push constants are visible to `stages`, and every array
// binding has the device's bindless array size. A layout the device cannot
// take is reported under the pipeline's name, the reason kept in the
// refusal, and left without a handle.
PipelineLayout* vk_create_pipeline_layout(GraphicsDevice* device, const BindingTable& table, VkShaderStageFlags stages,
                                          const char* name, PipelineRefusal* refusal);
void vk_destroy_pipeline_layout(PipelineLayout* layout);

// A pool sized exactly for the sets and one set per layout; null (logged) when
// the pool or the sets cannot be had.
DescriptorSetGroup* vk_allocate_descriptor_set_group(GraphicsDevice* device, const Vector<DescriptorSetBindings>& sets,
                                                     const Vector<VkDescriptorSetLayout>& setLayouts);
void vk_destroy_descriptor_set_group(DescriptorSetGroup* group);

// The group a pipeline is created with, so that its first recording allocates
// nothing (none for a layout without sets).
void vk_add_first_descriptor_group(DescriptorSetRing& ring, const PipelineLayout* layout);
// Positions the ring for the next descriptor writes of the command buffer's
// recording: afterwards a layout with sets has a group of that recording's at
// its cursor, a free one of the ring's or, when none is free, a new one.
bool vk_prepare_descriptor_ring(DescriptorSetRing& ring, const PipelineLayout* layout, CommandBuffer* commandBuffer);
// Moves the recording past its group: the next binding commands write a fresh one.
void vk_advance_descriptor_ring(DescriptorSetRing& ring, const CommandBuffer* commandBuffer);
// The recording's place on the ring; null when it has not positioned it.
const RingCursor* vk_ring_cursor(const DescriptorSetRing& ring, const CommandBuffer* commandBuffer);
// The set of the recording's group; null when it has none.
VkDescriptorSet vk_ring_descriptor_set(const DescriptorSetRing& ring, const CommandBuffer* commandBuffer, uint32_t set);
// Binds every set of the recording's group (nothing for a layout without sets).
void vk_bind_ring_descriptor_sets(const CommandBuffer* commandBuffer, VkPipelineBindPoint bindPoint, const DescriptorSetRing& ring,
                                  const PipelineLayout* layout);
// Destroys every group and releases the ring's storage.
void vk_destroy_descriptor_ring(DescriptorSetRing& ring);

// The parts every pipeline object holds, released in one place: its ring,
// binding table, layout and Vulkan pipeline.
void vk_release_pipeline_parts(GraphicsDevice* device, DescriptorSetRing& ring, BindingTable& bindings, PipelineLayout* layout,
                               VkPipeline pipeline);

}  // namespace vorn
