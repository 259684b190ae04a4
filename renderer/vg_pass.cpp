/*
 * Records the visibility and G-buffer raster pass and its MSAA resolve. reload releases and
 * recreates one graphics pipeline per batch, sharing one target layout, plus the resolve compute
 * shader; init only stores the device and reloads, and always returns true, so whether the
 * pipelines exist is read from refusal.
 */
#include "renderer/vg_pass.h"

#include <cstring>

#include "gfx/graphics_api.h"
#include "renderer/meshlet_bindings.h"
#include "renderer/pass_pipelines.h"
#include "shaders/shared/visibility_shared.h"

namespace vorn {

bool VGPass::init(GraphicsDevice* device) {
    mDevice = device;
    reload();
    return true;
}

void VGPass::release_pipelines() {
    for (GraphicsPipeline*& pipeline : mBatches) release_graphics_pipeline(&pipeline);
    release_compute_shader(&mResolve);
}

void VGPass::reload() {
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    GraphicsPipelineDesc desc = pass_pipeline_desc();
    // Target formats follow the order execute binds: visibility, G-buffer 0, G-buffer 1.
    desc.colorTargetCount = 3;
    desc.colorFormats[0] = EFormat::R32_UINT;
    desc.colorFormats[1] = EFormat::RG32_UINT;
    desc.colorFormats[2] = EFormat::R32_UINT;
    desc.depthFormat = EFormat::D32_Float;
    desc.depthTest = true;
    // With depth cleared to 1.0, LessOrEqual accepts a first fragment even at the far plane.
    desc.depthCompare = EDepthTest::LessOrEqual;
    desc.depthWrite = true;
    for (uint32_t b = 0; b < gpu::kBatchCount; ++b) {
        // Only cull mode differs between batch pipelines.
        desc.cullMode = gpu::batch_culls_back_faces(b) ? kCullBackFaces : 0;
        // Batch b uses shader pair 41 + 2b and 42 + 2b, e.g. batch 2 uses 45 and 46.
        mBatches[b] = create_pass_graphics_pipeline(mDevice, library, desc, kShaderVisibilityFirst + 2 * b, kShaderVisibilityFirst + 2 * b + 1);
    }
    mResolve = create_pass_compute_shader(mDevice, library, kShaderVisibilityResolve);
}

void VGPass::bind_resources(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, RenderingScene& scene,
                            GlobalRenderResources& globals, GraphicsBuffer* indirection) {
    bind_meshlet_resources(commandBuffer, pipeline, scene, globals);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_BatchIndirectionBuffer", indirection, 0);
}

void VGPass::execute(RenderingScene& scene, GlobalRenderResources& globals, CommandBuffer* commandBuffer, uint32_t width,
                     uint32_t height, GraphicsBuffer* drawRecords, GraphicsBuffer* indirection, RenderTexture* visibility,
                     RenderTexture* gbuffer0, RenderTexture* gbuffer1, RenderTexture* depth) {
    // An integer target is cleared to the bits of the value.
    float4 none;
    // The clear takes a float4, so the integer bits are copied in unchanged by memcpy rather than
    // converted as values.
    const uint32_t noneBits[4] = {gpu::kVisibilityNone, gpu::kVisibilityNone, gpu::kVisibilityNone, gpu::kVisibilityNone};
    std::memcpy(&none, noneBits, sizeof(none));
    cmdb_clear_render_texture(commandBuffer, visibility, &none);
    cmdb_clear_render_texture_depth(commandBuffer, depth, 1.0f);
    cmdb_set_viewport(commandBuffer, 0, 0, width, height);
    cmdb_set_render_targets_4(commandBuffer, visibility, gbuffer0, gbuffer1, depth);
    for (uint32_t b = 0; b < gpu::kBatchCount; ++b) {
        // Bindings are set on each pipeline because each batch has its own.
        bind_resources(commandBuffer, mBatches[b], scene, globals, indirection);
        // Each batch's indirect arguments sit at b * kBatchDrawRecordBytes in drawRecords, e.g.
        // batch 3 at three records in.
        cmdb_draw_indirect(commandBuffer, mBatches[b], drawRecords, uint64_t(b) * gpu::kBatchDrawRecordBytes, EPrimitiveTopology::Triangles,
                           0);
    }
    // The fast path tracer and the resolve read all three.
    cmdb_render_texture_barrier(commandBuffer, visibility);
    cmdb_render_texture_barrier(commandBuffer, gbuffer0);
    cmdb_render_texture_barrier(commandBuffer, gbuffer1);
}

void VGPass::resolve_msaa(CommandBuffer* commandBuffer, uint32_t width, uint32_t height, uint32_t sampleCount,
                          RenderTexture* gbuffer0MS, RenderTexture* depthMS, RenderTexture* gbuffer0, RenderTexture* coverage) {
    // The first three words are width, height and sample count; the remaining push words are zero.
    uint32_t push[kPassPushConstantBytes / 4] = {width, height, sampleCount};
    cmdb_set_compute_shader_push_constants(commandBuffer, mResolve, push, sizeof push);
    cmdb_set_compute_shader_render_texture(commandBuffer, mResolve, "_GBuffer0TextureMS", gbuffer0MS);
    cmdb_set_compute_shader_render_texture(commandBuffer, mResolve, "_DepthTextureMS", depthMS);
    cmdb_set_compute_shader_render_texture(commandBuffer, mResolve, "_GBuffer0TextureRW", gbuffer0);
    cmdb_set_compute_shader_render_texture(commandBuffer, mResolve, "_CoverageTextureRW", coverage);
    cmdb_dispatch(commandBuffer, mResolve, pass_groups(width), pass_groups(height), 1, true);
    // Barriers make the resolved coverage and G-buffer 0 visible to later passes.
    cmdb_render_texture_barrier(commandBuffer, coverage);
    cmdb_render_texture_barrier(commandBuffer, gbuffer0);
}

const char* VGPass::refusal() const { return first_refusal(mBatches, mResolve); }

}  // namespace vorn
