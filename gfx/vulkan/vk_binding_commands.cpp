#include "gfx/vulkan/vk_binding_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/memory_globals.h"
#include "core/stack_allocator.h"
#include "gfx/vulkan/vk_acceleration_structure.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_constant_buffer.h"
#include "gfx/vulkan/vk_pipelines.h"
#include "gfx/vulkan/vk_sampler.h"
#include "gfx/vulkan/vk_texture.h"

namespace vorn {

namespace {

constexpr const char* kTag = "VulkanAPI";

// What a command binds; each fits the binding kinds listed in accepts().
enum class EResource : uint8_t { ConstantBuffer, StorageBuffer, Image, Sampler, AccelerationStructure };

bool accepts(EResource resource, EBindingType type) {
    switch (resource) {
        case EResource::ConstantBuffer: return type == EBindingType::ConstantBuffer;
        case EResource::StorageBuffer: return type == EBindingType::StorageBuffer;
        case EResource::Image: return type == EBindingType::StorageImage || type == EBindingType::SampledImage;
        case EResource::Sampler: return type == EBindingType::Sampler;
        case EResource::AccelerationStructure: return type == EBindingType::AccelerationStructure;
    }
    return false;
}

const char* resource_noun(EResource resource) {
    switch (resource) {
        case EResource::ConstantBuffer: return "a constant buffer";
        case EResource::StorageBuffer: return "a storage buffer";
        case EResource::Image: return "an image";
        case EResource::Sampler: return "a sampler";
        case EResource::AccelerationStructure: return "an acceleration structure";
    }
    return "a resource";
}

// What distinguishes the three pipeline kinds here.
template <class Pipeline>
struct Kind;
template <>
struct Kind<ComputeShader> {
    static constexpr const char* kPrefix = "cmdb_set_compute_shader";
    static constexpr VkShaderStageFlags kStages = kVkComputeStages;
    // The render-texture command reports under its own name.
    static constexpr const char* kRenderTextureName = "render_texture";
};
template <>
struct Kind<GraphicsPipeline> {
    static constexpr const char* kPrefix = "cmdb_set_graphics_pipeline";
    static constexpr VkShaderStageFlags kStages = kVkGraphicsStages;
    static constexpr const char* kRenderTextureName = "texture";
};
template <>
struct Kind<RtPipeline> {
    static constexpr const char* kPrefix = "cmdb_set_rt_pipeline";
    static constexpr VkShaderStageFlags kStages = kVkRayTracingStages;
    static constexpr const char* kRenderTextureName = "texture";
};

bool prepare_set(CommandBuffer* commandBuffer, ComputeShader* shader) { return vk_prepare_compute_descriptor_set(shader, commandBuffer); }
bool prepare_set(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline) {
    return vk_prepare_graphics_descriptor_set(pipeline, commandBuffer);
}
bool prepare_set(CommandBuffer* commandBuffer, RtPipeline* pipeline) { return vk_prepare_rt_descriptor_set(pipeline, commandBuffer); }

// A pass whose pipeline could not be made (no shader library, a missing
// shader) keeps a null handle and goes on binding: each command is reported
// and skipped. A pipeline object the device refused has no layout whose sets
// could be written: its first command is reported with the reason, and none
// of them reaches the descriptor ring.
template <class Pipeline>
bool exists(Pipeline* pipeline, const char* command) {
    if (pipeline == nullptr) {
        VORN_ASSERT_FAIL("Vulkan API: %s_%s on a pipeline that was not created; the command is skipped.", Kind<Pipeline>::kPrefix,
                         command);
        return false;
    }
    if (pipeline->mPipeline != VK_NULL_HANDLE) return true;
    vk_report_command_on_refused(pipeline->mRefusal, Kind<Pipeline>::kPrefix, command);
    return false;
}

template <class Pipeline>
bool prepare(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* command) {
    if (!vk_cmdb_recording(commandBuffer) || !exists(pipeline, command)) return false;
    // Without the recording's sets there is nothing to write into.
    return prepare_set(commandBuffer, pipeline);
}

// The binding of the name when it holds what the command binds; otherwise
// null after the warning.
template <class Pipeline>
const ShaderBinding* lookup(Pipeline* pipeline, const char* command, const char* name, EResource resource) {
    const ShaderBinding* binding = pipeline->mBindings.find_value(name);
    if (binding == nullptr) {
        VORN_LOG_WARNING(kTag, "%s_%s unknown binding %s", Kind<Pipeline>::kPrefix, command, name);
        return nullptr;
    }
    if (!accepts(resource, binding->mType)) {
        VORN_LOG_WARNING(kTag, "%s_%s binding %s is not %s.", Kind<Pipeline>::kPrefix, command, name, resource_noun(resource));
        return nullptr;
    }
    return binding;
}

// How many of count elements the binding takes; more than it declares (or
// the device's bindless arrays hold) are reported and dropped.
template <class Pipeline>
uint32_t clamp_elements(const Pipeline* pipeline, const ShaderBinding& binding, const char* command, const char* name, uint32_t count) {
    uint32_t declared = std::min(std::max(binding.mArraySize, 1u), pipeline->mDevice->mLimits.bindlessArraySize);
    if (count <= declared) return count;
    VORN_LOG_WARNING(kTag, "%s_%s binding %s holds %u elements; %u were given, the rest is not bound.", Kind<Pipeline>::kPrefix,
                     command, name, declared, count);
    return declared;
}

template <class Pipeline>
void write(const CommandBuffer* commandBuffer, Pipeline* pipeline, const ShaderBinding& binding, VkDescriptorType type,
           uint32_t count, const VkDescriptorImageInfo* images, const VkDescriptorBufferInfo* buffers, const void* next) {
    VkDescriptorSet set = vk_ring_descriptor_set(pipeline->mRing, commandBuffer, binding.mSet);
    if (set == VK_NULL_HANDLE || count == 0) return;
    VkWriteDescriptorSet descriptor = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    descriptor.pNext = next;
    descriptor.dstSet = set;
    descriptor.dstBinding = binding.mBinding;
    descriptor.dstArrayElement = 0;
    descriptor.descriptorCount = count;
    descriptor.descriptorType = type;
    descriptor.pImageInfo = images;
    descriptor.pBufferInfo = buffers;
    vkUpdateDescriptorSets(pipeline->mDevice->mDevice, 1, &descriptor, 0, nullptr);
}

VkDescriptorType image_descriptor_type(const ShaderBinding& binding) {
    return binding.mType == EBindingType::StorageImage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
}

// The command's name as reported ("cmdb_set_compute_shader_buffer"), in a
// buffer of the thread's: a report takes it before the next command.
template <class Pipeline>
const char* command_name(const char* command) {
    thread_local char text[96];
    std::snprintf(text, sizeof text, "%s_%s", Kind<Pipeline>::kPrefix, command);
    return text;
}

// A list (or its place) with an element that was not made.
template <class Resource>
bool any_missing(CommandBuffer* commandBuffer, Resource* const* list, uint32_t count, const char* command, const char* name) {
    if (list == nullptr) return vk_cmdb_resource_missing(commandBuffer, nullptr, command, name);
    for (uint32_t i = 0; i < count; ++i)
        if (vk_cmdb_resource_missing(commandBuffer, list[i], command, name)) return true;
    return false;
}

// The caller's `size` bytes open the block and the rest of it is zero: the
// whole range the layouts declare is always defined, and nothing past the
// caller's record is read.
template <class Pipeline>
void push_constants(CommandBuffer* commandBuffer, Pipeline* pipeline, const void* data, uint32_t size) {
    if (!vk_cmdb_recording(commandBuffer) || !exists(pipeline, "push_constants")) return;
    if (size > kVkPushConstantSize) {
        VORN_ASSERT_FAIL("Vulkan API: %u bytes of push constants are more than the %u a pipeline takes; the first %u are pushed.", size,
                         kVkPushConstantSize, kVkPushConstantSize);
        size = kVkPushConstantSize;
    }
    uint8_t block[kVkPushConstantSize] = {};
    if (data != nullptr && size > 0) std::memcpy(block, data, size);
    vkCmdPushConstants(commandBuffer->mCommandBuffer, pipeline->mLayout->mLayout, Kind<Pipeline>::kStages, 0, kVkPushConstantSize,
                       block);
}

template <class Pipeline>
void set_cbuffer(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* name, ConstantBuffer* constantBuffer) {
    if (!prepare(commandBuffer, pipeline, "cbuffer")) return;
    const ShaderBinding* binding = lookup(pipeline, "cbuffer", name, EResource::ConstantBuffer);
    if (binding == nullptr) return;
    if (vk_cmdb_resource_missing(commandBuffer, constantBuffer != nullptr ? constantBuffer->mBuffer : nullptr, command_name<Pipeline>("cbuffer"), name))
        return;
    VkDescriptorBufferInfo info = {constantBuffer->mBuffer->mBuffer, 0, constantBuffer->mBuffer->mSize};
    write(commandBuffer, pipeline, *binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, nullptr, &info, nullptr);
}

// The descriptor of a storage buffer from the offset: to the buffer's end, or
// as far as one descriptor may cover on the device (reported once per buffer;
// the shader sees the bytes up to there).
template <class Pipeline>
VkDescriptorBufferInfo storage_buffer_info(const Pipeline* pipeline, const char* command, const char* name, GraphicsBuffer* buffer,
                                           uint64_t offset) {
    const uint64_t limit = pipeline->mDevice->mLimits.maxStorageBufferRange;
    uint64_t range = buffer->mSize - offset;
    if (range > limit) {
        if (!buffer->mLargerThanADescriptorReported.exchange(true))
            VORN_LOG_WARNING(kTag, "%s_%s binding %s: %llu bytes are more than a storage buffer may cover on this device; the first "
                             "%llu are bound.", Kind<Pipeline>::kPrefix, command, name, (unsigned long long)range,
                             (unsigned long long)limit);
        range = limit;
    }
    return {buffer->mBuffer, offset, range};
}

template <class Pipeline>
void set_buffer(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* name, GraphicsBuffer* buffer, uint64_t offset) {
    if (!prepare(commandBuffer, pipeline, "buffer")) return;
    const ShaderBinding* binding = lookup(pipeline, "buffer", name, EResource::StorageBuffer);
    if (binding == nullptr || vk_cmdb_resource_missing(commandBuffer, buffer, command_name<Pipeline>("buffer"), name)) return;
    if (offset >= buffer->mSize) {
        VORN_LOG_WARNING(kTag, "%s_buffer offset %llu is past the end of the buffer for binding %s.", Kind<Pipeline>::kPrefix,
                         (unsigned long long)offset, name);
        return;
    }
    const uint64_t alignment = pipeline->mDevice->mMinStorageBufferOffsetAlignment;
    if (offset % alignment != 0) {
        VORN_LOG_WARNING(kTag, "%s_buffer offset %llu for binding %s is not a multiple of %llu, where storage buffers may start on "
                         "this device.", Kind<Pipeline>::kPrefix, (unsigned long long)offset, name, (unsigned long long)alignment);
        return;
    }
    VkDescriptorBufferInfo info = storage_buffer_info(pipeline, "buffer", name, buffer, offset);
    write(commandBuffer, pipeline, *binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, nullptr, &info, nullptr);
}

// The view a whole texture binds; none for one that was not made, which
// set_image reports.
VkImageView view_of(const Texture* texture) { return texture != nullptr ? texture->mView : VK_NULL_HANDLE; }

template <class Pipeline>
void set_image(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* command, const char* name, Texture* texture,
               VkImageView view) {
    if (!prepare(commandBuffer, pipeline, command)) return;
    if (vk_cmdb_resource_missing(commandBuffer, texture, command_name<Pipeline>(command), name)) return;
    vk_cmdb_transition_texture(commandBuffer, texture, VK_IMAGE_LAYOUT_GENERAL);
    VkDescriptorImageInfo info = {VK_NULL_HANDLE, view, texture->mLayout};
    const ShaderBinding* binding = lookup(pipeline, command, name, EResource::Image);
    if (binding == nullptr) return;
    write(commandBuffer, pipeline, *binding, image_descriptor_type(*binding), 1, &info, nullptr, nullptr);
}

template <class Pipeline>
void set_texture_mip(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* name, Texture* texture, uint32_t mip) {
    if (texture == nullptr) {
        set_image(commandBuffer, pipeline, "texture_mip", name, texture, VK_NULL_HANDLE);
        return;
    }
    if (mip >= kVkMaxMipCount || texture->mMipViews[mip] == VK_NULL_HANDLE) {
        VORN_LOG_WARNING(kTag, "%s_texture_mip invalid mip for binding %s.", Kind<Pipeline>::kPrefix, name);
        return;
    }
    set_image(commandBuffer, pipeline, "texture_mip", name, texture, texture->mMipViews[mip]);
}

template <class Pipeline>
void set_sampler(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* name, Sampler* sampler) {
    if (!prepare(commandBuffer, pipeline, "sampler")) return;
    const ShaderBinding* binding = lookup(pipeline, "sampler", name, EResource::Sampler);
    if (binding == nullptr || vk_cmdb_resource_missing(commandBuffer, sampler, command_name<Pipeline>("sampler"), name)) return;
    VkDescriptorImageInfo info = {sampler->mSampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    write(commandBuffer, pipeline, *binding, VK_DESCRIPTOR_TYPE_SAMPLER, 1, &info, nullptr, nullptr);
}

template <class Pipeline>
void set_rtas(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* name, TLAS* tlas) {
    if (!prepare(commandBuffer, pipeline, "rtas")) return;
    const ShaderBinding* binding = lookup(pipeline, "rtas", name, EResource::AccelerationStructure);
    if (binding == nullptr || vk_cmdb_resource_missing(commandBuffer, tlas, command_name<Pipeline>("rtas"), name)) return;
    VkWriteDescriptorSetAccelerationStructureKHR structure = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
    structure.accelerationStructureCount = 1;
    structure.pAccelerationStructures = &tlas->mHandle;
    write(commandBuffer, pipeline, *binding, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1, nullptr, nullptr, &structure);
}

// The bindless commands: up to the declared element count written as one
// descriptor update, the infos in a temporary list on the thread's stack.
template <class Pipeline, class Info, class Fill>
void set_bindless(const CommandBuffer* commandBuffer, Pipeline* pipeline, const char* command, const char* name,
                  const ShaderBinding& binding, VkDescriptorType type, uint32_t count, Fill fill) {
    count = clamp_elements(pipeline, binding, command, name, count);
    StackAllocator* stack = memory_globals::get_thread_stack_allocator();
    PodArray<Info> infos(stack);
    infos.set_capacity(std::max(10u, count));
    if (infos.capacity() < count) {
        VORN_ASSERT_FAIL("Vulkan API: No scratch memory for %u descriptors of binding %s.", count, name);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) infos.push_back(fill(i));
    if constexpr (std::is_same_v<Info, VkDescriptorImageInfo>)
        write(commandBuffer, pipeline, binding, type, count, infos.data(), nullptr, nullptr);
    else
        write(commandBuffer, pipeline, binding, type, count, nullptr, infos.data(), nullptr);
    infos.deallocate();
}

template <class Pipeline>
void set_bindless_buffers(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* name, GraphicsBuffer* const* buffers,
                          uint32_t count) {
    if (count == 0) return;
    if (!prepare(commandBuffer, pipeline, "bindless_buffers")) return;
    const ShaderBinding* binding = lookup(pipeline, "bindless_buffers", name, EResource::StorageBuffer);
    if (binding == nullptr || any_missing(commandBuffer, buffers, count, command_name<Pipeline>("bindless_buffers"), name)) return;
    set_bindless<Pipeline, VkDescriptorBufferInfo>(commandBuffer, pipeline, "bindless_buffers", name, *binding,
                                                   VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, count, [&](uint32_t i) {
                                                       return storage_buffer_info(pipeline, "bindless_buffers", name, buffers[i], 0);
                                                   });
}

template <class Pipeline>
void set_bindless_textures(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* name, Texture* const* textures,
                           uint32_t count) {
    if (count == 0) return;
    if (!prepare(commandBuffer, pipeline, "bindless_textures")) return;
    if (any_missing(commandBuffer, textures, count, command_name<Pipeline>("bindless_textures"), name)) return;
    for (uint32_t i = 0; i < count; ++i) vk_cmdb_transition_texture(commandBuffer, textures[i], VK_IMAGE_LAYOUT_GENERAL);
    const ShaderBinding* binding = lookup(pipeline, "bindless_textures", name, EResource::Image);
    if (binding == nullptr) return;
    set_bindless<Pipeline, VkDescriptorImageInfo>(commandBuffer, pipeline, "bindless_textures", name, *binding,
                                                  image_descriptor_type(*binding), count, [&](uint32_t i) {
                                                      return VkDescriptorImageInfo{VK_NULL_HANDLE, textures[i]->mView,
                                                                                   textures[i]->mLayout};
                                                  });
}

template <class Pipeline>
void set_bindless_samplers(CommandBuffer* commandBuffer, Pipeline* pipeline, const char* name, Sampler* const* samplers,
                           uint32_t count) {
    if (count == 0) return;
    if (!prepare(commandBuffer, pipeline, "bindless_samplers")) return;
    const ShaderBinding* binding = lookup(pipeline, "bindless_samplers", name, EResource::Sampler);
    if (binding == nullptr || any_missing(commandBuffer, samplers, count, command_name<Pipeline>("bindless_samplers"), name)) return;
    set_bindless<Pipeline, VkDescriptorImageInfo>(commandBuffer, pipeline, "bindless_samplers", name, *binding,
                                                  VK_DESCRIPTOR_TYPE_SAMPLER, count, [&](uint32_t i) {
                                                      return VkDescriptorImageInfo{samplers[i]->mSampler, VK_NULL_HANDLE,
                                                                                   VK_IMAGE_LAYOUT_UNDEFINED};
                                                  });
}

}  // namespace

#define VORN_VK_BINDING_COMMAND_BODIES(kind, Pipeline)                                                                          \
    void vk_cmdb_set_##kind##_push_constants(CommandBuffer* cb, Pipeline* pipeline, const void* data, uint32_t size) {         \
        push_constants(cb, pipeline, data, size);                                                                               \
    }                                                                                                                           \
    void vk_cmdb_set_##kind##_cbuffer(CommandBuffer* cb, Pipeline* pipeline, const char* name, ConstantBuffer* constantBuffer) { \
        set_cbuffer(cb, pipeline, name, constantBuffer);                                                                        \
    }                                                                                                                           \
    void vk_cmdb_set_##kind##_texture(CommandBuffer* cb, Pipeline* pipeline, const char* name, Texture* texture) {             \
        set_image(cb, pipeline, "texture", name, texture, view_of(texture));                                                    \
    }                                                                                                                           \
    void vk_cmdb_set_##kind##_texture_mip(CommandBuffer* cb, Pipeline* pipeline, const char* name, Texture* texture,          \
                                          uint32_t mip) {                                                                       \
        set_texture_mip(cb, pipeline, name, texture, mip);                                                                      \
    }                                                                                                                           \
    void vk_cmdb_set_##kind##_render_texture(CommandBuffer* cb, Pipeline* pipeline, const char* name, RenderTexture* texture) { \
        set_image(cb, pipeline, Kind<Pipeline>::kRenderTextureName, name, texture, view_of(texture));                           \
    }                                                                                                                           \
    void vk_cmdb_set_##kind##_sampler(CommandBuffer* cb, Pipeline* pipeline, const char* name, Sampler* sampler) {             \
        set_sampler(cb, pipeline, name, sampler);                                                                               \
    }                                                                                                                           \
    void vk_cmdb_set_##kind##_bindless_buffers(CommandBuffer* cb, Pipeline* pipeline, const char* name,                       \
                                               GraphicsBuffer* const* buffers, uint32_t count) {                               \
        set_bindless_buffers(cb, pipeline, name, buffers, count);                                                               \
    }                                                                                                                           \
    void vk_cmdb_set_##kind##_bindless_textures(CommandBuffer* cb, Pipeline* pipeline, const char* name,                      \
                                                Texture* const* textures, uint32_t count) {                                    \
        set_bindless_textures(cb, pipeline, name, textures, count);                                                             \
    }                                                                                                                           \
    void vk_cmdb_set_##kind##_bindless_samplers(CommandBuffer* cb, Pipeline* pipeline, const char* name,                      \
                                                Sampler* const* samplers, uint32_t count) {                                    \
        set_bindless_samplers(cb, pipeline, name, samplers, count);                                                             \
    }                                                                                                                           \
    void vk_cmdb_set_##kind##_rtas(CommandBuffer* cb, Pipeline* pipeline, const char* name, TLAS* tlas) {                      \
        set_rtas(cb, pipeline, name, tlas);                                                                                     \
    }

VORN_VK_BINDING_COMMAND_BODIES(compute_shader, ComputeShader)
VORN_VK_BINDING_COMMAND_BODIES(graphics_pipeline, GraphicsPipeline)
VORN_VK_BINDING_COMMAND_BODIES(rt_pipeline, RtPipeline)
#undef VORN_VK_BINDING_COMMAND_BODIES

void vk_cmdb_set_compute_shader_buffer(CommandBuffer* cb, ComputeShader* shader, const char* name, GraphicsBuffer* buffer) {
    set_buffer(cb, shader, name, buffer, 0);
}

void vk_cmdb_set_graphics_pipeline_buffer(CommandBuffer* cb, GraphicsPipeline* pipeline, const char* name, GraphicsBuffer* buffer,
                                          uint64_t offset) {
    set_buffer(cb, pipeline, name, buffer, offset);
}

void vk_cmdb_set_rt_pipeline_buffer(CommandBuffer* cb, RtPipeline* pipeline, const char* name, GraphicsBuffer* buffer,
                                    uint64_t offset) {
    set_buffer(cb, pipeline, name, buffer, offset);
}

}  // namespace vorn
