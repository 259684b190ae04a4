/*
 * Builds Vulkan graphics pipelines for dynamic rendering from an engine pipeline description and
 * tears them down again. Creation reflects the two stages' bindings, makes the layout and both
 * shader modules, then builds the base pipeline at one sample per pixel; every step runs and
 * records its refusal even after an earlier one fails. When the device cannot make the
 * rasterization sample count dynamic, each other sample count gets its own pipeline, built on
 * first request and cached in the record. Destruction frees the modules and those variants, then
 * hands the base pipeline, layout, bindings and descriptor ring to the shared release, and the
 * device's live-pipeline count goes up on every create and down on every destroy.
 */
#include <algorithm>

#include "gfx/graphics_api.h"
#include "gfx/vulkan/vk_allocation_callbacks.h"
#include "gfx/vulkan/vk_command_buffer.h"
#include "gfx/vulkan/vk_device.h"
#include "gfx/vulkan/vk_formats.h"
#include "gfx/vulkan/vk_pipelines.h"

namespace vorn {

namespace {

// The viewport, scissor and topology are set by every draw; the polygon mode
// and the sample count too where the device's features let them be dynamic
// (extended dynamic state 3), else they are the pipeline's own.
uint32_t dynamic_states(const GraphicsDevice* device, VkDynamicState (&states)[5]) {
    // The array holds five because three states are always present and two depend on device
    // features; the returned count, between 3 and 5, is what the create info reads.
    uint32_t count = 0;
    for (VkDynamicState state : {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY})
        states[count++] = state;
    if (device->mDynamicPolygonMode) states[count++] = VK_DYNAMIC_STATE_POLYGON_MODE_EXT;
    if (device->mDynamicRasterizationSamples) states[count++] = VK_DYNAMIC_STATE_RASTERIZATION_SAMPLES_EXT;
    return count;
}

// Maps a sample count to its slot in mSampleVariants: 2 gives 1, 4 gives 2, 8 gives 3. One sample,
// and any count not listed, gives 0, which callers treat as the base pipeline.
uint32_t sample_variant(VkSampleCountFlagBits samples) {
    switch (samples) {
        case VK_SAMPLE_COUNT_2_BIT: return 1;
        case VK_SAMPLE_COUNT_4_BIT: return 2;
        case VK_SAMPLE_COUNT_8_BIT: return 3;
        default: return 0;
    }
}

// Every create-info struct and array lives on this stack frame and is only pointed to, so all of
// them must stay in scope until vkCreateGraphicsPipelines returns. Returns a null handle when the
// driver refuses, after vk_check has logged it.
VkPipeline build(GraphicsPipeline* pipeline, VkSampleCountFlagBits samples) {
    const GraphicsPipelineDesc& desc = pipeline->mDesc;
    uint32_t colorCount = desc.colorTargetCount;
    // Clamping keeps the fixed-size colorFormats and attachments arrays from being overrun by a
    // larger count.
    if (colorCount > kMaxColorTargets) {
        VORN_ASSERT_FAIL("Vulkan API: A graphics pipeline has at most %u colour targets.", kMaxColorTargets);
        colorCount = kMaxColorTargets;
    }

    // Zero-initialised, so slots past colorCount hold VK_FORMAT_UNDEFINED.
    VkFormat colorFormats[kMaxColorTargets] = {};
    for (uint32_t i = 0; i < colorCount; ++i) colorFormats[i] = vk_format_from_engine_format(desc.colorFormats[i]);
    // The engine's depth format is only converted when one of the two tests uses it, so an unused
    // depth format never reaches the converter.
    VkFormat depthFormat =
        desc.depthTest || desc.stencilTest ? vk_format_from_engine_format(desc.depthFormat) : VK_FORMAT_UNDEFINED;
    VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachmentFormats = colorFormats;
    // Depth and stencil share the one engine format, and each attachment names it only when its
    // own test is on: a stencil-only pipeline has an UNDEFINED depth attachment and the converted
    // format as its stencil attachment.
    rendering.depthAttachmentFormat = desc.depthTest ? depthFormat : VK_FORMAT_UNDEFINED;
    rendering.stencilAttachmentFormat = desc.stencilTest ? depthFormat : VK_FORMAT_UNDEFINED;

    // The entry-point names point into the pipeline's own strings, which outlive this call.
    VkPipelineShaderStageCreateInfo stages[2] = {};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
                 pipeline->mVertexModule, pipeline->mVertexEntry.c_str(), nullptr};
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
                 pipeline->mFragmentModule, pipeline->mFragmentEntry.c_str(), nullptr};

    // Vertex data comes from storage buffers the shaders read themselves.
    VkPipelineVertexInputStateCreateInfo vertexInput = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // Anything other than Triangles builds as a line list; draws set the topology dynamically.
    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    inputAssembly.topology =
        desc.topology == EPrimitiveTopology::Triangles ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST : VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    // Counts of one with no arrays, since viewport and scissor are set by each draw.
    VkPipelineViewportStateCreateInfo viewport = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo rasterization = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // Fill is the polygon mode unless the device makes it dynamic, in which case draws supply
    // their own.
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    // Only kCullBackFaces culls; every other value culls nothing. Counter-clockwise triangles are
    // the front faces.
    rasterization.cullMode = desc.cullMode == kCullBackFaces ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
    rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rasterization.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // One sample for the base pipeline, the requested count for a variant.
    multisample.rasterizationSamples = samples;

    // Zero-initialised, so with neither test on, depth and stencil testing stay off.
    VkPipelineDepthStencilStateCreateInfo depthStencil = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    if (desc.depthTest) {
        depthStencil.depthTestEnable = VK_TRUE;
        depthStencil.depthWriteEnable = desc.depthWrite ? VK_TRUE : VK_FALSE;
        depthStencil.depthCompareOp = vk_compare_op_from_depth_test(desc.depthCompare);
    }
    if (desc.stencilTest) {
        depthStencil.stencilTestEnable = VK_TRUE;
        // Front-face stencil: fail and depth-fail keep the value, and only passing fragments apply
        // the described operation, with the described compare, masks and reference.
        depthStencil.front = {VK_STENCIL_OP_KEEP,
                              vk_stencil_op_from_stencil_operation(desc.stencilPassOperation),
                              VK_STENCIL_OP_KEEP,
                              vk_compare_op_from_stencil_test(desc.stencilCompare),
                              desc.stencilCompareMask,
                              desc.stencilWriteMask,
                              desc.stencilReference};
    }

    // One blend state, writing all four channels, serves every colour target.
    VkPipelineColorBlendAttachmentState attachment = {};
    attachment.blendEnable = desc.blendEnable ? VK_TRUE : VK_FALSE;
    attachment.srcColorBlendFactor = vk_blend_factor_from_blend_factor(desc.colorSourceFactor);
    attachment.dstColorBlendFactor = vk_blend_factor_from_blend_factor(desc.colorDestinationFactor);
    attachment.colorBlendOp = vk_blend_op_from_blend_operation(desc.colorOperation);
    attachment.srcAlphaBlendFactor = vk_blend_factor_from_blend_factor(desc.alphaSourceFactor);
    attachment.dstAlphaBlendFactor = vk_blend_factor_from_blend_factor(desc.alphaDestinationFactor);
    attachment.alphaBlendOp = vk_blend_op_from_blend_operation(desc.alphaOperation);
    attachment.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    // Filled to the maximum, but only the first colorCount entries are read.
    VkPipelineColorBlendAttachmentState attachments[kMaxColorTargets];
    std::fill(attachments, attachments + kMaxColorTargets, attachment);
    VkPipelineColorBlendStateCreateInfo blend = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = colorCount;
    blend.pAttachments = attachments;

    VkDynamicState states[5];
    VkPipelineDynamicStateCreateInfo dynamic = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = dynamic_states(pipeline->mDevice, states);
    dynamic.pDynamicStates = states;

    VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &rasterization;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    // The layout object was checked to be non-null with a valid handle before the base pipeline is
    // built.
    info.layout = pipeline->mLayout->mLayout;
    VkPipeline handle = VK_NULL_HANDLE;
    if (!vk_check(vkCreateGraphicsPipelines(pipeline->mDevice->mDevice, VK_NULL_HANDLE, 1, &info, vk_allocation_callbacks(), &handle),
                  "Vulkan API: Failed to create the graphics pipeline."))
        return VK_NULL_HANDLE;
    return handle;
}

}  // namespace

// The base pipeline answers when the device sets the sample count dynamically, when the count maps
// to slot 0, or when the base pipeline itself failed. Otherwise the variant is built once and
// cached: asking for 4 samples reads slot 2 and builds it if it is still null, so a failed build
// is tried again on the next request.
VkPipeline vk_graphics_pipeline_for_samples(GraphicsPipeline* pipeline, VkSampleCountFlagBits samples) {
    const uint32_t variant = sample_variant(samples);
    if (pipeline->mDevice->mDynamicRasterizationSamples || variant == 0 || pipeline->mPipeline == VK_NULL_HANDLE)
        return pipeline->mPipeline;
    if (pipeline->mSampleVariants[variant] == VK_NULL_HANDLE) pipeline->mSampleVariants[variant] = build(pipeline, samples);
    return pipeline->mSampleVariants[variant];
}

// Descriptor work goes to the shared ring helper with this pipeline's ring and layout.
bool vk_prepare_graphics_descriptor_set(GraphicsPipeline* pipeline, CommandBuffer* commandBuffer) {
    return vk_prepare_descriptor_ring(pipeline->mRing, pipeline->mLayout, commandBuffer);
}

// A null description builds with a default-constructed one. The record is returned even when the
// pipeline could not be built; its refusal then says why.
GraphicsPipeline* vk_create_graphics_pipeline(GraphicsDevice* device, const GraphicsPipelineDesc* desc,
                                              const ShaderSource* vertex, const ShaderSource* fragment) {
    Allocator* allocator = get_graphics_allocator();
    GraphicsPipelineDesc defaults;
    GraphicsPipeline* pipeline =
        vk_new_record<GraphicsPipeline>(allocator, "graphics pipeline", allocator, device, desc != nullptr ? *desc : defaults);
    if (pipeline == nullptr) return nullptr;

    // The fragment stage's resources overwrite the vertex stage's of the same name.
    const bool reflected = vk_reflect_stage_bindings({vertex, fragment}, pipeline->mBindings, &pipeline->mRefusal);
    pipeline->mLayout =
        vk_create_pipeline_layout(device, pipeline->mBindings, kVkGraphicsStages, vk_shader_name(fragment), &pipeline->mRefusal);
    pipeline->mVertexModule = vk_create_shader_module(device, vertex, &pipeline->mRefusal);
    pipeline->mFragmentModule = vk_create_shader_module(device, fragment, &pipeline->mRefusal);
    pipeline->mVertexEntry.assign(vk_shader_entry_point(vertex));
    pipeline->mFragmentEntry.assign(vk_shader_entry_point(fragment));

    // The base pipeline is only attempted when reflection succeeded and both modules and the
    // layout exist.
    bool ready = reflected && pipeline->mVertexModule != VK_NULL_HANDLE && pipeline->mFragmentModule != VK_NULL_HANDLE &&
                 pipeline->mLayout != nullptr && pipeline->mLayout->mLayout != VK_NULL_HANDLE;
    // A stage or layout the device refused was reported with the reason already.
    if (ready)
        pipeline->mPipeline = build(pipeline, VK_SAMPLE_COUNT_1_BIT);
    else if (!pipeline->mRefusal.mByDevice)
        VORN_ASSERT_FAIL("Vulkan API: Failed to create the graphics pipeline.");
    // Covers both an unready pipeline and a driver refusal in build, naming the fragment shader.
    if (pipeline->mPipeline == VK_NULL_HANDLE)
        vk_keep_refusal(&pipeline->mRefusal, "The driver did not create the pipeline %s", vk_shader_name(fragment));

    // Only a layout with sets has descriptors to write.
    vk_add_first_descriptor_group(pipeline->mRing, pipeline->mLayout);
    // The debug name is the vertex shader's, or empty without a vertex source.
    vk_set_object_name(device, uint64_t(pipeline->mPipeline), VK_OBJECT_TYPE_PIPELINE,
                       vertex != nullptr ? vertex->mName.c_str() : "");
    // Counted whether or not the pipeline was built, matching the decrement every destroy makes.
    device->mLiveGraphicsPipelines.fetch_add(1);
    return pipeline;
}

// Fields are all read before the record is freed, which is why make_delete comes last.
void vk_destroy_graphics_pipeline(GraphicsPipeline* pipeline) {
    GraphicsDevice* device = pipeline->mDevice;
    if (pipeline->mVertexModule != VK_NULL_HANDLE)
        vkDestroyShaderModule(device->mDevice, pipeline->mVertexModule, vk_allocation_callbacks());
    if (pipeline->mFragmentModule != VK_NULL_HANDLE)
        vkDestroyShaderModule(device->mDevice, pipeline->mFragmentModule, vk_allocation_callbacks());
    // Only the variant slots are walked here; the base pipeline goes through the shared release
    // below.
    for (VkPipeline variant : pipeline->mSampleVariants)
        if (variant != VK_NULL_HANDLE) vkDestroyPipeline(device->mDevice, variant, vk_allocation_callbacks());
    pipeline->mVertexEntry.destroy();
    pipeline->mFragmentEntry.destroy();
    // Releases the ring, bindings, layout and base pipeline together.
    vk_release_pipeline_parts(device, pipeline->mRing, pipeline->mBindings, pipeline->mLayout, pipeline->mPipeline);
    device->mLiveGraphicsPipelines.fetch_sub(1);
    make_delete(pipeline->mOwner, pipeline);
}

}  // namespace vorn
