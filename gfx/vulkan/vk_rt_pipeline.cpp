/*
 * Builds ray-tracing pipelines with one ray generation, one miss and one triangle closest-hit
 * shader, together with the shader binding table that points traces at them. vk_create_rt_pipeline
 * reflects the three stages' bindings, makes the layout and shader modules, builds the pipeline
 * through the device's extension entry point, then fills the table. Any failure tears the record
 * down through vk_destroy_rt_pipeline and keeps the refusal text on the device for
 * vk_last_rt_pipeline_refusal. Descriptor sets come from the pipeline's ring, which is prepared
 * per command buffer, and the device counts pipelines alive.
 */
#include <algorithm>
#include <cstring>

#include "core/linear_allocator_scope.h"
#include "core/memory_globals.h"
#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_buffer.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_memory.h"
#include "gfx/vulkan/vk_pipelines.h"

namespace vorn {

namespace {

// Ray generation, miss and the triangle hit group, in that order.
constexpr uint32_t kShaderGroupCount = 3;
// The deepest recursion asked for; build lowers it to what the device reports.
constexpr uint32_t kMaxRecursionDepth = 8;

// Only the general and closest-hit slots are filled. Any-hit and intersection stay unused, so a
// hit runs only the closest-hit shader, on triangles.
VkRayTracingShaderGroupCreateInfoKHR shader_group(VkRayTracingShaderGroupTypeKHR type, uint32_t general, uint32_t closestHit) {
    VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
    group.type = type;
    group.generalShader = general;
    group.closestHitShader = closestHit;
    group.anyHitShader = VK_SHADER_UNUSED_KHR;
    group.intersectionShader = VK_SHADER_UNUSED_KHR;
    return group;
}

VkPipeline build(RtPipeline* pipeline, const ShaderSource* rayGeneration, const ShaderSource* miss,
                 const ShaderSource* closestHit) {
    VkPipelineShaderStageCreateInfo stages[kShaderGroupCount] = {};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_RAYGEN_BIT_KHR,
                 pipeline->mRayGenerationModule, vk_shader_entry_point(rayGeneration), nullptr};
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_MISS_BIT_KHR,
                 pipeline->mMissModule, vk_shader_entry_point(miss), nullptr};
    stages[2] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR,
                 pipeline->mClosestHitModule, vk_shader_entry_point(closestHit), nullptr};
    // Group i refers to stage i. The binding table relies on this order when it places handle 0 as
    // ray generation, 1 as miss and 2 as hit.
    VkRayTracingShaderGroupCreateInfoKHR groups[kShaderGroupCount] = {
        shader_group(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR, 0, VK_SHADER_UNUSED_KHR),
        shader_group(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR, 1, VK_SHADER_UNUSED_KHR),
        shader_group(VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR, VK_SHADER_UNUSED_KHR, 2),
    };

    VkRayTracingPipelineCreateInfoKHR info = {VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
    info.stageCount = kShaderGroupCount;
    info.pStages = stages;
    info.groupCount = kShaderGroupCount;
    info.pGroups = groups;
    GraphicsDevice* device = pipeline->mDevice;
    // Some devices trace no deeper than the primary rays.
    info.maxPipelineRayRecursionDepth = std::min(kMaxRecursionDepth, device->mRayTracingProperties.maxRecursionDepth);
    info.layout = pipeline->mLayout->mLayout;
    VkPipeline handle = VK_NULL_HANDLE;
    // There is no deferred operation and no pipeline cache. A failure returns a null handle
    // without a log line of its own; the caller reports it.
    VkResult result = device->mCreateRayTracingPipelines(device->mDevice, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info,
                                                         vk_allocation_callbacks(), &handle);
    if (result != VK_SUCCESS) return VK_NULL_HANDLE;
    return handle;
}

}  // namespace

// Prepares this pipeline's descriptor sets for the command buffer from its ring, as draws do for
// graphics pipelines.
bool vk_prepare_rt_descriptor_set(RtPipeline* pipeline, CommandBuffer* commandBuffer) {
    return vk_prepare_descriptor_ring(pipeline->mRing, pipeline->mLayout, commandBuffer);
}

bool vk_build_shader_binding_table(GraphicsDevice* device, RtPipeline* pipeline) {
    // Handles can only be asked of a pipeline that exists.
    if (pipeline->mPipeline == VK_NULL_HANDLE) return false;
    const VkRayTracingProperties& properties = device->mRayTracingProperties;
    uint64_t baseAlignment = properties.baseAlignment;
    uint32_t handleSize = properties.handleSize;
    uint32_t alignedHandleSize = properties.alignedHandleSize;
    // A zero alignment or handle size from the device would make the stride arithmetic
    // meaningless, so the table is refused.
    if (baseAlignment == 0 || handleSize == 0) return false;
    // Each group starts on a base alignment, one alignment after the other
    // where a handle fits in one (every device known), further apart where it
    // does not, so that no handle runs into the next or past the buffer.
    uint64_t groupStride = (alignedHandleSize + baseAlignment - 1) / baseAlignment * baseAlignment;

    // Upload usage lets the table be mapped and written from the host below.
    pipeline->mShaderBindingTable = vk_create_buffer(device, kShaderGroupCount * groupStride, alignedHandleSize,
                                                     EBufferUsage::Upload, EBufferFlags::ShaderBindingTable, "SBT");
    if (pipeline->mShaderBindingTable == nullptr) return false;

    LinearAllocator* linear = memory_globals::get_thread_linear_allocator();
    // The scope hands the thread allocator's space back when the function returns on any path.
    LinearAllocatorScope scope(linear);
    PodArray<uint8_t> handles(linear);
    handles.resize(kShaderGroupCount * handleSize);
    // The resize can fall short when the thread's linear allocator runs out; the size check
    // catches that before the driver writes into the array.
    if (handles.size() != kShaderGroupCount * handleSize ||
        !vk_check(device->mGetRayTracingShaderGroupHandles(device->mDevice, pipeline->mPipeline, 0, kShaderGroupCount,
                                                           handles.size(), handles.data()),
                  "Vulkan API: Failed to get the shader group handles."))
        return false;

    // The table starts at the first base-aligned address of the buffer; the
    // buffer carries one base alignment of room for that.
    uint64_t address = vk_get_buffer_device_address(pipeline->mShaderBindingTable);
    // For example, an address of 1000 with alignment 64 leaves 40 over, so the pad is 24 and the
    // table starts at 1024.
    uint64_t pad = address % baseAlignment != 0 ? baseAlignment - address % baseAlignment : 0;
    uint8_t* mapped = static_cast<uint8_t*>(vk_map_buffer(pipeline->mShaderBindingTable));
    if (mapped == nullptr) return false;
    for (uint32_t group = 0; group < kShaderGroupCount; ++group)
        std::memcpy(mapped + pad + group * groupStride, handles.data() + group * handleSize, handleSize);
    vk_unmap_buffer(pipeline->mShaderBindingTable);

    uint64_t start = address + pad;
    // Each region holds one record, so its stride and size are both one aligned handle. The
    // callable region has size 0: there are no callable shaders.
    pipeline->mRayGenerationRegion = {start, alignedHandleSize, alignedHandleSize};
    pipeline->mMissRegion = {start + groupStride, alignedHandleSize, alignedHandleSize};
    pipeline->mHitRegion = {start + 2 * groupStride, alignedHandleSize, alignedHandleSize};
    pipeline->mCallableRegion = {start + 2 * groupStride, alignedHandleSize, 0};
    return true;
}

RtPipeline* vk_create_rt_pipeline(GraphicsDevice* device, const ShaderSource* rayGeneration, const ShaderSource* miss,
                                  const ShaderSource* closestHit) {
    // Its layout's stages and its creation belong to extensions such a device was not created with.
    if (!has_any_flag(device->mCapabilities, EDeviceCapability::RayTracing)) {
        VORN_LOG_ERROR("Vulkan API", "The ray-tracing pipeline %s is not created: the device has no ray tracing (%s).",
                       vk_shader_name(rayGeneration), vk_capability_shortfall(device, EDeviceCapability::RayTracing));
        return nullptr;
    }
    Allocator* allocator = get_graphics_allocator();
    // Returns null only for want of memory; there is nothing to undo then.
    RtPipeline* pipeline = vk_new_record<RtPipeline>(allocator, "ray-tracing pipeline", allocator, device);
    if (pipeline == nullptr) return nullptr;
    // Counted as soon as the record exists, so the decrement in vk_destroy_rt_pipeline on every
    // failure path below keeps the count balanced.
    device->mLiveRtPipelines.fetch_add(1);

    PipelineRefusal* refusal = &pipeline->mRefusal;
    // Every step runs even when an earlier one failed, each writing into the same refusal;
    // readiness is only judged afterwards.
    const bool reflected = vk_reflect_stage_bindings({rayGeneration, miss, closestHit}, pipeline->mBindings, refusal);
    pipeline->mLayout = vk_create_pipeline_layout(device, pipeline->mBindings, kVkRayTracingStages, vk_shader_name(rayGeneration), refusal);
    pipeline->mRayGenerationModule = vk_create_shader_module(device, rayGeneration, refusal);
    pipeline->mMissModule = vk_create_shader_module(device, miss, refusal);
    pipeline->mClosestHitModule = vk_create_shader_module(device, closestHit, refusal);

    bool ready = reflected && pipeline->mRayGenerationModule != VK_NULL_HANDLE && pipeline->mMissModule != VK_NULL_HANDLE &&
                 pipeline->mClosestHitModule != VK_NULL_HANDLE && pipeline->mLayout != nullptr &&
                 pipeline->mLayout->mLayout != VK_NULL_HANDLE;
    if (ready) pipeline->mPipeline = build(pipeline, rayGeneration, miss, closestHit);
    // A pipeline that does not exist has no group handles to ask for and
    // could never trace: the caller gets nothing rather than half an object.
    if (pipeline->mPipeline == VK_NULL_HANDLE || !vk_build_shader_binding_table(device, pipeline)) {
        // A stage or layout the device refused was reported with the reason already.
        if (!refusal->mByDevice) VORN_ASSERT_FAIL("Vulkan API: Failed to create the ray tracing pipeline.");
        vk_keep_refusal(refusal, "The driver did not create the ray-tracing pipeline %s", vk_shader_name(rayGeneration));
        // The text is copied onto the device because the record holding it is destroyed on the
        // next line.
        std::memcpy(device->mLastRtPipelineRefusal, refusal->mText, kVkRefusalLength);
        vk_destroy_rt_pipeline(pipeline);
        return nullptr;
    }

    // Only a fully made pipeline gets its first descriptor group.
    vk_add_first_descriptor_group(pipeline->mRing, pipeline->mLayout);
    vk_set_object_name(device, uint64_t(pipeline->mPipeline), VK_OBJECT_TYPE_PIPELINE,
                       rayGeneration != nullptr ? rayGeneration->mName.c_str() : "");
    return pipeline;
}

const char* vk_last_rt_pipeline_refusal(const GraphicsDevice* device) { return device->mLastRtPipelineRefusal; }

// Accepts a partly built record: the table and each module are released only when they were made,
// and the rest goes to vk_release_pipeline_parts.
void vk_destroy_rt_pipeline(RtPipeline* pipeline) {
    GraphicsDevice* device = pipeline->mDevice;
    if (pipeline->mShaderBindingTable != nullptr) vk_destroy_buffer(pipeline->mShaderBindingTable);
    for (VkShaderModule module : {pipeline->mRayGenerationModule, pipeline->mMissModule, pipeline->mClosestHitModule})
        if (module != VK_NULL_HANDLE) vkDestroyShaderModule(device->mDevice, module, vk_allocation_callbacks());
    vk_release_pipeline_parts(device, pipeline->mRing, pipeline->mBindings, pipeline->mLayout, pipeline->mPipeline);
    device->mLiveRtPipelines.fetch_sub(1);
    make_delete(pipeline->mOwner, pipeline);
}

}  // namespace vorn
