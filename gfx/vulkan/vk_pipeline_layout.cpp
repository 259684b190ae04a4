/*
 * Builds Vulkan pipeline layouts and the descriptor sets they bind, and runs a ring of
 * descriptor-set groups shared by the command buffers recording with one pipeline.
 * vk_create_pipeline_layout groups a binding table into sets, then makes one descriptor set layout
 * per set and a pipeline layout with one push-constant range. Each DescriptorSetGroup owns a pool
 * and one set per set layout. For each recording, vk_prepare_descriptor_ring claims a group that
 * no live recording holds, vk_ring_descriptor_set and vk_bind_ring_descriptor_sets use that group,
 * and vk_advance_descriptor_ring drops the claim so the next prepare takes another group.
 * vk_release_pipeline_parts tears down the ring, the bindings, the layout and the pipeline
 * together.
 */
#include "gfx/vulkan/vk_pipeline_layout.h"

#include <algorithm>

#include "core/memory_globals.h"
#include "core/stack_allocator.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_device_limits.h"

namespace vorn {

namespace {

// Builds the descriptor set layout for one set, taking the temporary binding and flag arrays from
// the thread's stack allocator with room for at least 10 entries each. Returns VK_NULL_HANDLE on
// failure, which the caller checks before making the pipeline layout.
VkDescriptorSetLayout create_set_layout(GraphicsDevice* device, const DescriptorSetBindings& set, VkShaderStageFlags stages) {
    StackAllocator* stack = memory_globals::get_thread_stack_allocator();
    uint32_t slotCount = set.mBindings.size();
    PodArray<VkDescriptorSetLayoutBinding> bindings(stack);
    PodArray<VkDescriptorBindingFlags> flags(stack);
    bindings.set_capacity(std::max(10u, slotCount));
    flags.set_capacity(std::max(10u, slotCount));
    for (const ShaderBinding& binding : set.mBindings) {
        // Empty slots are skipped, so binding numbers may have gaps; the two arrays still grow
        // together, which keeps the flags info's bindingCount equal to the layout's.
        if (binding.mType == EBindingType::Empty) continue;
        VkDescriptorSetLayoutBinding entry = {};
        entry.binding = binding.mBinding;
        entry.descriptorType = vk_descriptor_type_from_binding_type(binding.mType);
        // An array binding is sized to the device's bindlessArraySize; any other binding holds one
        // descriptor.
        entry.descriptorCount = binding.mArray ? device->mLimits.bindlessArraySize : 1;
        entry.stageFlags = stages;
        bindings.push_back(entry);
        // Bindless arrays are written only as far as the scene fills them.
        flags.push_back(binding.mArray && device->mDescriptorBindingPartiallyBound ? VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT : 0);
    }

    VkDescriptorSetLayoutBindingFlagsCreateInfo bindingFlags = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    bindingFlags.bindingCount = flags.size();
    bindingFlags.pBindingFlags = flags.data();
    VkDescriptorSetLayoutCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // The flags struct is chained only when the device supports partially bound descriptors;
    // without that support, no binding would carry a flag anyway.
    info.pNext = device->mDescriptorBindingPartiallyBound ? &bindingFlags : nullptr;
    info.bindingCount = bindings.size();
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (!vk_check(vkCreateDescriptorSetLayout(device->mDevice, &info, vk_allocation_callbacks(), &layout),
                  "Vulkan API: Failed to create the descriptor layout."))
        layout = VK_NULL_HANDLE;
    // Stack order: the later list goes first.
    flags.deallocate();
    bindings.deallocate();
    return layout;
}

}  // namespace

PipelineLayout* vk_create_pipeline_layout(GraphicsDevice* device, const BindingTable& table, VkShaderStageFlags stages,
                                          const char* name, PipelineRefusal* refusal) {
    Allocator* allocator = get_graphics_allocator();
    // The record is allocated from the graphics allocator and keeps it as its owner, which
    // vk_destroy_pipeline_layout hands to make_delete.
    PipelineLayout* layout = vk_new_record<PipelineLayout>(allocator, "pipeline layout", allocator, device);
    if (layout == nullptr) return nullptr;
    vk_group_bindings_by_set(table, layout->mSets, device->mLimits.bindlessArraySize);
    // A layout the device cannot hold is still returned, with no Vulkan object made, so the caller
    // releases it like any other layout.
    if (!vk_layout_fits_device(device, layout->mSets, name, refusal)) return layout;

    layout->mSetLayouts.reserve(layout->mSets.size());
    // Every set gets an entry even when its layout failed, which keeps set indices aligned with
    // mSets; a failed entry is VK_NULL_HANDLE.
    for (const DescriptorSetBindings& set : layout->mSets) layout->mSetLayouts.push_back(create_set_layout(device, set, stages));

    // One push-constant range of kVkPushConstantSize bytes from offset 0, visible to the same
    // stages as the descriptors.
    VkPushConstantRange pushConstants = {stages, 0, kVkPushConstantSize};
    VkPipelineLayoutCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = layout->mSetLayouts.size();
    info.pSetLayouts = layout->mSetLayouts.data();
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &pushConstants;
    bool setsMade = std::none_of(layout->mSetLayouts.begin(), layout->mSetLayouts.end(),
                                 [](VkDescriptorSetLayout set) { return set == VK_NULL_HANDLE; });
    // A missing set layout skips the driver call and takes the failure path, so the refusal is
    // kept the same way as when the driver fails.
    VkResult result = setsMade ? vkCreatePipelineLayout(device->mDevice, &info, vk_allocation_callbacks(), &layout->mLayout)
                               : VK_ERROR_INITIALIZATION_FAILED;
    if (!vk_check(result, "Vulkan API: Failed to create the pipeline layout.")) {
        layout->mLayout = VK_NULL_HANDLE;
        vk_keep_refusal(refusal, "The driver did not create the layout of the pipeline %s", name);
    }
    return layout;
}

void vk_destroy_pipeline_layout(PipelineLayout* layout) {
    VkDevice vkDevice = layout->mDevice->mDevice;
    // The pipeline layout goes before the set layouts it was made from, and null handles from
    // failed creation are skipped, so a partly built layout can be destroyed.
    if (layout->mLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(vkDevice, layout->mLayout, vk_allocation_callbacks());
    for (VkDescriptorSetLayout set : layout->mSetLayouts)
        if (set != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(vkDevice, set, vk_allocation_callbacks());
    layout->mSetLayouts.deallocate();
    layout->mSets.deallocate();
    make_delete(layout->mOwner, layout);
}

DescriptorSetGroup* vk_allocate_descriptor_set_group(GraphicsDevice* device, const Vector<DescriptorSetBindings>& sets,
                                                     const Vector<VkDescriptorSetLayout>& setLayouts) {
    Allocator* allocator = get_graphics_allocator();
    DescriptorSetGroup* group = vk_new_record<DescriptorSetGroup>(allocator, "descriptor set group", allocator, device);
    if (group == nullptr) return nullptr;
    uint32_t setCount = setLayouts.size();
    // Capacity of at least 10 is reserved before resizing to the set count.
    group->mSets.reserve(std::max(10u, setCount));
    group->mSets.resize(setCount);

    VkDescriptorPoolSize sizes[kBindingTypeCount];
    uint32_t sizeCount = 0;
    bool rayTracing = has_any_flag(device->mCapabilities, EDeviceCapability::RayTracing);
    for (uint32_t type = 0; type < kBindingTypeCount; ++type) {
        // Acceleration-structure descriptors exist only with ray tracing.
        if (EBindingType(type) == EBindingType::AccelerationStructure && !rayTracing) continue;
        uint32_t count = 0;
        for (const DescriptorSetBindings& set : sets) count += set.mDescriptorCounts[type];
        // Each pool size sums one binding type over all sets and is raised to at least 1, since
        // Vulkan rejects a zero descriptorCount. Example: sets holding 3 and 2 descriptors of a
        // type give 5; a type that no set uses gives 1.
        sizes[sizeCount++] = {vk_descriptor_type_from_binding_type(EBindingType(type)), std::max(1u, count)};
    }

    VkDescriptorPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // The flag permits the per-set vkFreeDescriptorSets call in vk_destroy_descriptor_set_group.
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    poolInfo.maxSets = setCount;
    poolInfo.poolSizeCount = sizeCount;
    poolInfo.pPoolSizes = sizes;
    VkDevice vkDevice = device->mDevice;
    VkResult result = vkCreateDescriptorPool(vkDevice, &poolInfo, vk_allocation_callbacks(), &group->mPool);
    if (result != VK_SUCCESS) {
        VORN_LOG_ERROR("Vulkan API", "A descriptor pool could not be made (VkResult %d).", int(result));
        // With the pool nulled, the destroy call skips freeing sets and destroying the pool, so
        // only the record is released.
        group->mPool = VK_NULL_HANDLE;
        vk_destroy_descriptor_set_group(group);
        return nullptr;
    }

    VkDescriptorSetAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocateInfo.descriptorPool = group->mPool;
    allocateInfo.descriptorSetCount = setCount;
    allocateInfo.pSetLayouts = setLayouts.data();
    result = vkAllocateDescriptorSets(vkDevice, &allocateInfo, group->mSets.data());
    if (result != VK_SUCCESS) {
        VORN_LOG_ERROR("Vulkan API", "Descriptor sets could not be allocated (VkResult %d).", int(result));
        // Clearing the set list keeps the destroy call from freeing sets that were never
        // allocated; the pool itself is still destroyed.
        group->mSets.clear();
        vk_destroy_descriptor_set_group(group);
        return nullptr;
    }
    return group;
}

void vk_destroy_descriptor_set_group(DescriptorSetGroup* group) {
    VkDevice vkDevice = group->mDevice->mDevice;
    if (group->mPool != VK_NULL_HANDLE) {
        if (!group->mSets.empty()) vkFreeDescriptorSets(vkDevice, group->mPool, group->mSets.size(), group->mSets.data());
        vkDestroyDescriptorPool(vkDevice, group->mPool, vk_allocation_callbacks());
    }
    group->mSets.deallocate();
    make_delete(group->mOwner, group);
}

namespace {

bool has_sets(const PipelineLayout* layout) {
    // A layout that failed has no set layouts to allocate sets from.
    return layout != nullptr && layout->mLayout != VK_NULL_HANDLE && !layout->mSetLayouts.empty();
}

template <class Ring>
auto find_cursor(Ring& ring, uint64_t recording) -> decltype(ring.mCursors.data()) {
    for (auto& cursor : ring.mCursors)
        if (cursor.mRecording == recording) return &cursor;
    return nullptr;
}

// A group no recording in progress has written, claimed for this one; a new
// group when every one is taken. kVkNoRingGroup when none can be had.
uint32_t claim_group(DescriptorSetRing& ring, const PipelineLayout* layout, GraphicsDevice* device, uint64_t recording,
                     uint32_t searchFrom) {
    // The search starts at searchFrom and wraps with the modulo, so successive claims from one
    // recording spread over the groups. An empty ring skips the loop, so there is no modulo by
    // zero. Example: with 3 groups and searchFrom 2, groups 2, 0 and 1 are tried in that order.
    const uint32_t count = ring.mGroups.size();
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t i = (searchFrom + n) % count;
        DescriptorSetGroup* group = ring.mGroups[i];
        // A group is free once the recording that last claimed it is no longer live on the device.
        if (!vk_is_recording_live(device, group->mRecording)) {
            group->mRecording = recording;
            return i;
        }
    }
    // The new group is made from the layout's own sets and set layouts, so every group in a ring
    // matches one layout.
    DescriptorSetGroup* group = vk_allocate_descriptor_set_group(layout->mDevice, layout->mSets, layout->mSetLayouts);
    if (group == nullptr) return kVkNoRingGroup;
    uint32_t index = ring.mGroups.size();
    ring.mGroups.push_back(group);
    // A push_back that could not grow leaves the size unchanged; the group is then destroyed
    // instead of being left unowned.
    if (ring.mGroups.size() == index) {
        VORN_ASSERT_FAIL("Vulkan API: No memory to keep another descriptor-set group.");
        vk_destroy_descriptor_set_group(group);
        return kVkNoRingGroup;
    }
    group->mRecording = recording;
    return index;
}

const DescriptorSetGroup* current_group(const DescriptorSetRing& ring, const CommandBuffer* commandBuffer) {
    const RingCursor* cursor = vk_ring_cursor(ring, commandBuffer);
    // Valid only after vk_prepare_descriptor_ring has given this recording's cursor a group.
    if (!VORN_ASSERT(cursor != nullptr && cursor->mGroup < ring.mGroups.size())) return nullptr;
    return ring.mGroups[cursor->mGroup];
}

}  // namespace

void vk_add_first_descriptor_group(DescriptorSetRing& ring, const PipelineLayout* layout) {
    // Makes the ring's first group before any recording. It does nothing for a layout without sets
    // or a ring that already has groups, and a failed allocation leaves the ring empty for
    // claim_group to fill later.
    if (!has_sets(layout) || !ring.mGroups.empty()) return;
    DescriptorSetGroup* group = vk_allocate_descriptor_set_group(layout->mDevice, layout->mSets, layout->mSetLayouts);
    if (group != nullptr) ring.mGroups.push_back(group);
}

bool vk_prepare_descriptor_ring(DescriptorSetRing& ring, const PipelineLayout* layout, CommandBuffer* commandBuffer) {
    GraphicsDevice* device = commandBuffer->mDevice;
    const uint64_t recording = commandBuffer->mRecordingId;
    RingCursor* cursor = find_cursor(ring, recording);
    if (cursor == nullptr) {
        // The cursors of recordings that are over go first: the list stays
        // as long as the recordings in progress.
        for (uint32_t i = ring.mCursors.size(); i-- > 0;)
            if (!vk_is_recording_live(device, ring.mCursors[i].mRecording)) ring.mCursors.erase_swap(i);
        ring.mCursors.push_back({recording, 0, kVkNoRingGroup, 0});
        // Looked up again because push_back may reallocate the cursor list, and a failed push
        // leaves no cursor to find.
        cursor = find_cursor(ring, recording);
        if (cursor == nullptr) {
            VORN_ASSERT_FAIL("Vulkan API: No memory to keep the place of another recording.");
            // Without a cursor, a layout with no sets still succeeds; otherwise the result is the
            // negation of vk_cmdb_resource_missing.
            return !has_sets(layout) || !vk_cmdb_resource_missing(commandBuffer, nullptr, "A pipeline's binding", "its descriptor sets");
        }
    }
    // A recording that already holds a group keeps it until vk_advance_descriptor_ring; a layout
    // without sets never needs one.
    if (cursor->mGroup != kVkNoRingGroup || !has_sets(layout)) return true;
    cursor->mGroup = claim_group(ring, layout, device, recording, cursor->mSearchFrom);
    if (cursor->mGroup != kVkNoRingGroup) {
        // The next claim for this recording starts after the group just taken, possibly one past
        // the end, which claim_group wraps.
        cursor->mSearchFrom = cursor->mGroup + 1;
        return true;
    }
    // The pool or its sets could not be made (out of pool memory, a
    // fragmented pool, out of host or device memory): nothing the pipeline
    // binds is written, so the recording skips its work from here on.
    return !vk_cmdb_resource_missing(commandBuffer, nullptr, "A pipeline's binding", "its descriptor sets");
}

void vk_advance_descriptor_ring(DescriptorSetRing& ring, const CommandBuffer* commandBuffer) {
    RingCursor* cursor = find_cursor(ring, commandBuffer->mRecordingId);
    // A layout without sets has no groups to move through.
    if (cursor == nullptr || cursor->mGroup == kVkNoRingGroup) return;
    // Dropping the group makes the next prepare claim again. The old group still carries this
    // recording's id, so it stays taken while the recording is live, and the sets bound by earlier
    // commands are not rewritten.
    ++cursor->mIndex;
    cursor->mGroup = kVkNoRingGroup;
}

const RingCursor* vk_ring_cursor(const DescriptorSetRing& ring, const CommandBuffer* commandBuffer) {
    return find_cursor(ring, commandBuffer->mRecordingId);
}

VkDescriptorSet vk_ring_descriptor_set(const DescriptorSetRing& ring, const CommandBuffer* commandBuffer, uint32_t set) {
    const DescriptorSetGroup* group = current_group(ring, commandBuffer);
    // Null when the recording has no group or the set index is beyond the group's sets.
    if (group == nullptr || !VORN_ASSERT(set < group->mSets.size())) return VK_NULL_HANDLE;
    return group->mSets[set];
}

void vk_bind_ring_descriptor_sets(const CommandBuffer* commandBuffer, VkPipelineBindPoint bindPoint, const DescriptorSetRing& ring,
                                  const PipelineLayout* layout) {
    if (!has_sets(layout)) return;
    const DescriptorSetGroup* group = current_group(ring, commandBuffer);
    if (group == nullptr) return;
    // All of the group's sets are bound from set 0 with no dynamic offsets, in the same order as
    // the layout's set layouts.
    vkCmdBindDescriptorSets(commandBuffer->mCommandBuffer, bindPoint, layout->mLayout, 0, group->mSets.size(), group->mSets.data(), 0,
                            nullptr);
}

void vk_destroy_descriptor_ring(DescriptorSetRing& ring) {
    // Each group is destroyed together with its pool, then the group and cursor lists are freed.
    for (DescriptorSetGroup* group : ring.mGroups) vk_destroy_descriptor_set_group(group);
    ring.mGroups.deallocate();
    ring.mCursors.deallocate();
}

void vk_release_pipeline_parts(GraphicsDevice* device, DescriptorSetRing& ring, BindingTable& bindings, PipelineLayout* layout,
                               VkPipeline pipeline) {
    // The ring's pools go first, then the bindings, the layout and finally the pipeline; a null
    // layout or pipeline left by a failed build is skipped.
    vk_destroy_descriptor_ring(ring);
    bindings.deallocate();
    if (layout != nullptr) vk_destroy_pipeline_layout(layout);
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device->mDevice, pipeline, vk_allocation_callbacks());
}

}  // namespace vorn
