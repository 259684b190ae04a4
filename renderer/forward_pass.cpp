/*
 * Builds one raster pipeline per draw batch and a compute resolve, then records the forward draws
 * and the MSAA resolve into a caller's command buffer. init stores the device and calls reload,
 * which releases and recreates every pipeline, and refusal reports the first one the device could
 * not make. Each frame, execute clears depth, binds each batch's resources through bind_resources
 * and issues one indirect draw per batch from the shared draw records. resolve_msaa then turns the
 * multisampled colour and depth into a single-sampled colour and a coverage image.
 */
#include "renderer/forward_pass.h"

#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/meshlet_bindings.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"

namespace vorn {

// Returns true whether or not the pipelines were created; a missing pipeline shows up later
// through refusal().
bool ForwardPass::init(GraphicsDevice* device) {
    mDevice = device;
    reload();
    return true;
}

void ForwardPass::release_pipelines() {
    for (GraphicsPipeline*& pipeline : mBatches) release_graphics_pipeline(&pipeline);
    release_compute_shader(&mResolve);
}

void ForwardPass::reload() {
    // Releasing first lets reload run again, with each slot rebuilt rather than overwritten while
    // it still holds a pipeline.
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    GraphicsPipelineDesc desc = pass_pipeline_desc();
    desc.colorFormats[0] = EFormat::RG11B10_Float;
    desc.depthFormat = EFormat::D32_Float;
    desc.depthTest = true;
    desc.depthCompare = EDepthTest::LessOrEqual;
    desc.depthWrite = true;
    for (uint32_t b = 0; b < gpu::kBatchCount; ++b) {
        // Cull flags are chosen per batch; a batch for which batch_culls_back_faces is false gets
        // 0 and draws both faces.
        desc.cullMode = gpu::batch_culls_back_faces(b) ? kCullBackFaces : 0;
        // Shader ids come in vertex/fragment pairs: with kShaderForwardFirst at 30, batch 1 uses
        // 32 and 33.
        mBatches[b] = create_pass_graphics_pipeline(mDevice, library, desc, kShaderForwardFirst + 2 * b, kShaderForwardFirst + 2 * b + 1);
    }
    mResolve = create_pass_compute_shader(mDevice, library, kShaderForwardResolve);
}

void ForwardPass::bind_resources(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, RenderingScene& scene,
                                 GlobalRenderResources& globals, GraphicsBuffer* indirection) {
    bind_meshlet_resources(commandBuffer, pipeline, scene, globals);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_LightBuffer", scene.lights().light_buffer(), 0);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_EnvMapDataBuffer", scene.lights().env_light_buffer(), 0);
    // The first top level: it exists whenever the scene has instances, the
    // only time the pass draws.
    cmdb_set_graphics_pipeline_rtas(commandBuffer, pipeline, "_RTAS", scene.acceleration_structures().get_tlas(0));
    TextureManager& textures = scene.textures();
    cmdb_set_graphics_pipeline_bindless_textures(commandBuffer, pipeline, "_BindlessTexturesCube", textures.cubes(),
                                                 textures.cube_count());
    cmdb_set_graphics_pipeline_texture(commandBuffer, pipeline, "_FGDTexture", globals.fgd_texture());
    cmdb_set_graphics_pipeline_sampler(commandBuffer, pipeline, "_FGDSampler", globals.fgd_sampler());
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_BatchIndirectionBuffer", indirection, 0);
}

void ForwardPass::execute(RenderingScene& scene, GlobalRenderResources& globals, CommandBuffer* commandBuffer, uint32_t width,
                          uint32_t height, GraphicsBuffer* drawRecords, GraphicsBuffer* indirection, RenderTexture* color,
                          RenderTexture* depth) {
    // Cleared before the early return, so the depth target reads 1.0, the far value under
    // LessOrEqual, even when nothing is drawn.
    cmdb_clear_render_texture_depth(commandBuffer, depth, 1.0f);
    if (scene.instances().size() == 0) return;
    cmdb_set_viewport(commandBuffer, 0, 0, width, height);
    cmdb_set_render_targets_2(commandBuffer, color, depth);
    for (uint32_t b = 0; b < gpu::kBatchCount; ++b) {
        // Each batch has its own pipeline, so the bindings are set again for each one.
        bind_resources(commandBuffer, mBatches[b], scene, globals, indirection);
        // Batch b's record starts b * kBatchDrawRecordBytes into drawRecords, so batch 2 reads at
        // twice the record size.
        cmdb_draw_indirect(commandBuffer, mBatches[b], drawRecords, uint64_t(b) * gpu::kBatchDrawRecordBytes, EPrimitiveTopology::Triangles,
                           0);
    }
    // Orders the batch draws before anything that reads the colour target next.
    cmdb_render_texture_barrier(commandBuffer, color);
}

void ForwardPass::resolve_msaa(CommandBuffer* commandBuffer, uint32_t width, uint32_t height, uint32_t sampleCount,
                               RenderTexture* colorMS, RenderTexture* depthMS, RenderTexture* color, RenderTexture* coverage) {
    // Width, height and sample count fill the first three words, and the rest of the push block is
    // zero-initialised.
    uint32_t push[kPassPushConstantBytes / 4] = {width, height, sampleCount};
    cmdb_set_compute_shader_push_constants(commandBuffer, mResolve, push, sizeof push);
    cmdb_set_compute_shader_render_texture(commandBuffer, mResolve, "_ColorTextureMS", colorMS);
    cmdb_set_compute_shader_render_texture(commandBuffer, mResolve, "_DepthTextureMS", depthMS);
    cmdb_set_compute_shader_render_texture(commandBuffer, mResolve, "_CoverageTextureRW", coverage);
    cmdb_set_compute_shader_render_texture(commandBuffer, mResolve, "_ColorTextureRW", color);
    cmdb_dispatch(commandBuffer, mResolve, pass_groups(width), pass_groups(height), 1, true);
    // The sky and the composite read both.
    cmdb_render_texture_barrier(commandBuffer, coverage);
    cmdb_render_texture_barrier(commandBuffer, color);
}

// Checks the batch pipelines and then the resolve shader, and returns the first refusal found.
const char* ForwardPass::refusal() const { return first_refusal(mBatches, mResolve); }

}  // namespace vorn
