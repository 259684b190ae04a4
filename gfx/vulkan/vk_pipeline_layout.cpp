#include "gfx/vulkan/vk_pipeline_layout.h"

#include <algorithm>

#include "core/memory_globals.h"
#include "core/stack_allocator.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_device.h"

namespace vorn {

namespace {

VkDescriptorSetLayout create_set_layout(GraphicsDevice* device, const DescriptorSetBindings& set, VkShaderStageFlags stages) {
    StackAllocator* stack = memory_globals::get_thread_stack_allocator();
    uint32_t slotCount = set.mBindings.size();
    PodArray<VkDescriptorSetLayoutBinding> bindings(stack);
    PodArray<VkDescriptorBindingFlags> flags(stack);
    bindings.set_capacity(std::max(10u, slotCount));
    flags.set_capacity(std::max(10u, slotCount));
    for (const ShaderBinding& binding : set.mBindings) {
        if (binding.mType == EBindingType::Empty) continue;
        VkDescriptorSetLayoutBinding entry = {};
        entry.binding = binding.mBinding;
        entry.descriptorType = vk_descriptor_type_from_binding_type(binding.mType);
        entry.descriptorCount = binding.mArray ? kBindlessArraySize : 1;
        entry.stageFlags = stages;
        bindings.push_back(entry);
        // Bindless arrays are written only as far as the scene fills them.
        flags.push_back(binding.mArray && device->mDescriptorBindingPartiallyBound ? VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT : 0);
    }

    VkDescriptorSetLayoutBindingFlagsCreateInfo bindingFlags = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    bindingFlags.bindingCount = flags.size();
    bindingFlags.pBindingFlags = flags.data();
    VkDescriptorSetLayoutCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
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

PipelineLayout* vk_create_pipeline_layout(GraphicsDevice* device, const BindingTable& table, VkShaderStageFlags stages) {
    Allocator* allocator = get_graphics_allocator();
    PipelineLayout* layout = vk_new_record<PipelineLayout>(allocator, "pipeline layout", allocator, device);
    if (layout == nullptr) return nullptr;
    vk_group_bindings_by_set(table, layout->mSets);

    layout->mSetLayouts.reserve(layout->mSets.size());
    for (const DescriptorSetBindings& set : layout->mSets) layout->mSetLayouts.push_back(create_set_layout(device, set, stages));

    VkPushConstantRange pushConstants = {stages, 0, kVkPushConstantSize};
    VkPipelineLayoutCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = layout->mSetLayouts.size();
    info.pSetLayouts = layout->mSetLayouts.data();
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &pushConstants;
    bool setsMade = std::none_of(layout->mSetLayouts.begin(), layout->mSetLayouts.end(),
                                 [](VkDescriptorSetLayout set) { return set == VK_NULL_HANDLE; });
    VkResult result = setsMade ? vkCreatePipelineLayout(device->mDevice, &info, vk_allocation_callbacks(), &layout->mLayout)
                               : VK_ERROR_INITIALIZATION_FAILED;
    if (!vk_check(result, "Vulkan API: Failed to create the pipeline layout.")) layout->mLayout = VK_NULL_HANDLE;
    return layout;
}

void vk_destroy_pipeline_layout(PipelineLayout* layout) {
    VkDevice vkDevice = layout->mDevice->mDevice;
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
        sizes[sizeCount++] = {vk_descriptor_type_from_binding_type(EBindingType(type)), std::max(1u, count)};
    }

    VkDescriptorPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    poolInfo.maxSets = setCount;
    poolInfo.poolSizeCount = sizeCount;
    poolInfo.pPoolSizes = sizes;
    VkDevice vkDevice = device->mDevice;
    if (!vk_check(vkCreateDescriptorPool(vkDevice, &poolInfo, vk_allocation_callbacks(), &group->mPool),
                  "Failed to create descriptor pool!")) {
        group->mPool = VK_NULL_HANDLE;
        vk_destroy_descriptor_set_group(group);
        return nullptr;
    }

    VkDescriptorSetAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocateInfo.descriptorPool = group->mPool;
    allocateInfo.descriptorSetCount = setCount;
    allocateInfo.pSetLayouts = setLayouts.data();
    if (!vk_check(vkAllocateDescriptorSets(vkDevice, &allocateInfo, group->mSets.data()), "Failed to allocate descriptor set!")) {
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

void vk_prepare_descriptor_ring(DescriptorSetRing& ring, const PipelineLayout* layout, uint32_t epoch) {
    if (epoch != ring.mEpoch) {
        ring.mIndex = 0;
        ring.mEpoch = epoch;
    }
    // A layout that failed has no set layouts to allocate sets from.
    if (layout == nullptr || layout->mLayout == VK_NULL_HANDLE || layout->mSetLayouts.empty() || ring.mIndex < ring.mGroups.size())
        return;
    // The ring has run out (or was never filled): one more group.
    DescriptorSetGroup* group = vk_allocate_descriptor_set_group(layout->mDevice, layout->mSets, layout->mSetLayouts);
    if (group != nullptr) ring.mGroups.push_back(group);
}

VkDescriptorSet vk_ring_descriptor_set(const DescriptorSetRing& ring, uint32_t set) {
    if (!VORN_ASSERT(ring.mIndex < ring.mGroups.size())) return VK_NULL_HANDLE;
    const DescriptorSetGroup* group = ring.mGroups[ring.mIndex];
    if (!VORN_ASSERT(set < group->mSets.size())) return VK_NULL_HANDLE;
    return group->mSets[set];
}

void vk_bind_ring_descriptor_sets(VkCommandBuffer commandBuffer, VkPipelineBindPoint bindPoint, const DescriptorSetRing& ring,
                                  const PipelineLayout* layout) {
    if (layout == nullptr || layout->mSetLayouts.empty() || layout->mLayout == VK_NULL_HANDLE) return;
    if (!VORN_ASSERT(ring.mIndex < ring.mGroups.size())) return;
    const DescriptorSetGroup* group = ring.mGroups[ring.mIndex];
    vkCmdBindDescriptorSets(commandBuffer, bindPoint, layout->mLayout, 0, group->mSets.size(), group->mSets.data(), 0, nullptr);
}

void vk_destroy_descriptor_ring(DescriptorSetRing& ring) {
    for (DescriptorSetGroup* group : ring.mGroups) vk_destroy_descriptor_set_group(group);
    ring.mGroups.deallocate();
}

void vk_release_pipeline_parts(GraphicsDevice* device, DescriptorSetRing& ring, BindingTable& bindings, PipelineLayout* layout,
                               VkPipeline pipeline) {
    vk_destroy_descriptor_ring(ring);
    bindings.deallocate();
    if (layout != nullptr) vk_destroy_pipeline_layout(layout);
    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device->mDevice, pipeline, vk_allocation_callbacks());
}

}  // namespace vorn
