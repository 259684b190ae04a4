#pragma once
// The three pipeline objects of the Vulkan backend, all built from shader
// library sources and sharing one binding model: the stages' resources are
// reflected into a BindingTable, laid out in a PipelineLayout, and written
// into the descriptor-set group at the ring index by the binding commands.

#include <initializer_list>

#include "gfx/graphics_pipeline_desc.h"
#include "gfx/shader_source.h"
#include "gfx/vulkan/vk_pipeline_layout.h"
#include "gfx/vulkan/vk_pipeline_refusal.h"

namespace vorn {

struct GraphicsBuffer;

struct ComputeShader {
    explicit ComputeShader(Allocator* owner, GraphicsDevice* device)
        : mOwner(owner), mDevice(device), mBindings(owner), mRing(owner) {}

    Allocator* mOwner;
    GraphicsDevice* mDevice;
    VkShaderModule mModule = VK_NULL_HANDLE;
    BindingTable mBindings;
    PipelineLayout* mLayout = nullptr;
    VkPipeline mPipeline = VK_NULL_HANDLE;
    DescriptorSetRing mRing;
    PipelineRefusal mRefusal;
};

// Sample counts a pipeline may rasterise at: 1, 2, 4 and 8.
inline constexpr uint32_t kVkRasterizationSampleCounts = 4;

struct GraphicsPipeline {
    GraphicsPipeline(Allocator* owner, GraphicsDevice* device, const GraphicsPipelineDesc& desc)
        : mOwner(owner), mDevice(device), mDesc(desc), mVertexEntry(owner), mFragmentEntry(owner), mBindings(owner), mRing(owner) {}

    Allocator* mOwner;
    GraphicsDevice* mDevice;
    GraphicsPipelineDesc mDesc;
    VkShaderModule mVertexModule = VK_NULL_HANDLE;
    VkShaderModule mFragmentModule = VK_NULL_HANDLE;
    String mVertexEntry;
    String mFragmentEntry;
    BindingTable mBindings;
    PipelineLayout* mLayout = nullptr;
    // Rasterises single-sampled, or at the target's count where the device
    // sets the sample count dynamically.
    VkPipeline mPipeline = VK_NULL_HANDLE;
    // On a device that cannot, the pipeline of each further sample count
    // (2, 4, 8), made when a draw first needs it.
    VkPipeline mSampleVariants[kVkRasterizationSampleCounts] = {};
    DescriptorSetRing mRing;
    PipelineRefusal mRefusal;
};

// The pipeline a draw into targets of this many samples binds: the one
// pipeline where the device sets the count dynamically, else the variant of
// that count, made now when it is first needed; null when it cannot be made.
VkPipeline vk_graphics_pipeline_for_samples(GraphicsPipeline* pipeline, VkSampleCountFlagBits samples);

struct RtPipeline {
    RtPipeline(Allocator* owner, GraphicsDevice* device) : mOwner(owner), mDevice(device), mBindings(owner), mRing(owner) {}

    Allocator* mOwner;
    GraphicsDevice* mDevice;
    VkShaderModule mRayGenerationModule = VK_NULL_HANDLE;
    VkShaderModule mMissModule = VK_NULL_HANDLE;
    VkShaderModule mClosestHitModule = VK_NULL_HANDLE;
    // The shader binding table: one group handle per base alignment.
    GraphicsBuffer* mShaderBindingTable = nullptr;
    VkStridedDeviceAddressRegionKHR mRayGenerationRegion = {};
    VkStridedDeviceAddressRegionKHR mMissRegion = {};
    VkStridedDeviceAddressRegionKHR mHitRegion = {};
    VkStridedDeviceAddressRegionKHR mCallableRegion = {};
    BindingTable mBindings;
    PipelineLayout* mLayout = nullptr;
    VkPipeline mPipeline = VK_NULL_HANDLE;
    DescriptorSetRing mRing;
    PipelineRefusal mRefusal;
};

// Entry points. Compute and graphics creation return the object as far as it
// was built (a failed step is logged and leaves a null handle, and recording
// commands refuse a pipeline without one); ray-tracing creation that fails
// gives null, the reason kept where the device's last ray-tracing refusal is
// (vk_last_rt_pipeline_refusal). Every refusal is kept in the object's
// mRefusal.
ComputeShader* vk_create_compute_shader(GraphicsDevice* device, const ShaderSource* source);
void vk_destroy_compute_shader(ComputeShader* shader);
GraphicsPipeline* vk_create_graphics_pipeline(GraphicsDevice* device, const GraphicsPipelineDesc* desc,
                                              const ShaderSource* vertex, const ShaderSource* fragment);
void vk_destroy_graphics_pipeline(GraphicsPipeline* pipeline);
RtPipeline* vk_create_rt_pipeline(GraphicsDevice* device, const ShaderSource* rayGeneration, const ShaderSource* miss,
                                  const ShaderSource* closestHit);
void vk_destroy_rt_pipeline(RtPipeline* pipeline);

// Whether creation got as far as a pipeline, so that dispatches run.
inline bool vk_is_compute_shader_usable(const ComputeShader* shader) { return shader->mPipeline != VK_NULL_HANDLE; }
// Why the last ray-tracing pipeline of the device that could not be created
// was refused; empty before any was.
const char* vk_last_rt_pipeline_refusal(const GraphicsDevice* device);

// Ring positioning before descriptor writes of the command buffer's recording.
bool vk_prepare_compute_descriptor_set(ComputeShader* shader, CommandBuffer* commandBuffer);
bool vk_prepare_graphics_descriptor_set(GraphicsPipeline* pipeline, CommandBuffer* commandBuffer);
bool vk_prepare_rt_descriptor_set(RtPipeline* pipeline, CommandBuffer* commandBuffer);

// What the creation steps share: a module from a source's code (null, with
// "Vulkan API: Failed to create shader module.", when there is no usable
// code, or with the reason when the device cannot run it, kept in the
// refusal), and the stage's entry-point name ("main" stands in for none).
VkShaderModule vk_create_shader_module(GraphicsDevice* device, const ShaderSource* source, PipelineRefusal* refusal);
// The bindings of the stages' sources (null ones skipped) into the table,
// later stages overwriting earlier ones' of the same name. False, with the
// reason kept in the refusal, when a source's module cannot be reflected:
// no pipeline is asked of the driver then.
bool vk_reflect_stage_bindings(std::initializer_list<const ShaderSource*> stages, BindingTable& table, PipelineRefusal* refusal);
// The source's debug name for messages, "(unnamed)" without one.
const char* vk_shader_name(const ShaderSource* source);
const char* vk_shader_entry_point(const ShaderSource* source);

// The shader binding table of a created pipeline: the "SBT" buffer and the
// four regions. False, with nothing queried, when the pipeline has no handle
// or the table cannot be made.
bool vk_build_shader_binding_table(GraphicsDevice* device, RtPipeline* pipeline);

}  // namespace vorn
