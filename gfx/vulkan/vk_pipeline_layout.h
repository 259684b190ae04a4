#pragma once
// Pipeline layouts built from a binding table, and the descriptor sets the
// binding commands write into. Sets are never reused within one recording:
// each pipeline keeps a ring of descriptor-set groups, one group per
// advancing dispatch, draw or trace of the busiest recording, and a new
// recording starts again at group 0.

#include "gfx/vulkan/vk_shader_bindings.h"

namespace vorn {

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
};

// The tail every pipeline object shares.
struct DescriptorSetRing {
    explicit DescriptorSetRing(Allocator* owner) : mGroups(owner) {}

    // The command-buffer recording epoch the ring was last positioned for.
    uint32_t mEpoch = 0;
    uint32_t mIndex = 0;
    Vector<DescriptorSetGroup*> mGroups;
};

// The layout of a table's bindings with one 64-byte push-constant range; every
// binding and the push constants are visible to `stages`.
PipelineLayout* vk_create_pipeline_layout(GraphicsDevice* device, const BindingTable& table, VkShaderStageFlags stages);
void vk_destroy_pipeline_layout(PipelineLayout* layout);

// A pool sized exactly for the sets and one set per layout; null (logged) when
// the pool or the sets cannot be had.
DescriptorSetGroup* vk_allocate_descriptor_set_group(GraphicsDevice* device, const Vector<DescriptorSetBindings>& sets,
                                                     const Vector<VkDescriptorSetLayout>& setLayouts);
void vk_destroy_descriptor_set_group(DescriptorSetGroup* group);

// Positions the ring for the next descriptor writes of a recording: a new
// epoch starts again at group 0, and a layout with sets always has a group at
// the index afterwards (one is added when the ring has run out).
void vk_prepare_descriptor_ring(DescriptorSetRing& ring, const PipelineLayout* layout, uint32_t epoch);
// The set of the group at the ring index; null when there is none.
VkDescriptorSet vk_ring_descriptor_set(const DescriptorSetRing& ring, uint32_t set);
// Binds every set of the group at the ring index (nothing for a layout without sets).
void vk_bind_ring_descriptor_sets(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint, const DescriptorSetRing& ring,
                                  const PipelineLayout* layout);
// Destroys every group and releases the ring's storage.
void vk_destroy_descriptor_ring(DescriptorSetRing& ring);

// The parts every pipeline object holds, released in one place: its ring,
// binding table, layout and Vulkan pipeline.
void vk_release_pipeline_parts(GraphicsDevice* device, DescriptorSetRing& ring, BindingTable& bindings, PipelineLayout* layout,
                               VkPipeline pipeline);

}  // namespace vorn
