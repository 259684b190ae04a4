/*
 * Builds and records the reference path tracer. Reload makes a ray-tracing pipeline from three
 * shaders plus a depth-only full-screen pipeline, keeping a text reason when the trace cannot be
 * made. Execute binds the scene, texture, sampling and output resources to the trace and launches
 * one ray per pixel into a pooled R32 hit-depth image, then draws that image into the frame's
 * depth target. Init only stores the device and calls reload, so it always returns true and
 * failures surface through refusal.
 */
#include "renderer/reference_path_tracer_pass.h"

#include <cstdio>

#include "assets/shader_library.h"
#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"
#include "renderer/transient_pool.h"

namespace vorn {

bool ReferencePathTracerPass::init(GraphicsDevice* device) {
    mDevice = device;
    reload();
    return true;
}

// Both reload and shutdown release through here, passing the members' addresses.
void ReferencePathTracerPass::release_pipelines() {
    release_rt_pipeline(&mTrace);
    release_graphics_pipeline(&mDepthWrite);
}

void ReferencePathTracerPass::reload() {
    // The old pipelines go first, so a reload never holds the old and new ones together.
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    // Cleared on each reload so that a reason from an earlier attempt does not outlive it.
    mTraceRefusal[0] = '\0';
    if (library != nullptr) {
        const ShaderSource* rayGeneration = library->get_shader(kShaderRefPtRayGeneration);
        const ShaderSource* miss = library->get_shader(kShaderRefPtMiss);
        const ShaderSource* closestHit = library->get_shader(kShaderRefPtClosestHit);
        // If any of the three shaders is missing, mTrace stays null with no reason text, and
        // refusal falls back to first_refusal on the null pipeline.
        if (rayGeneration != nullptr && miss != nullptr && closestHit != nullptr) {
            // The capability is checked before creation, so a device without ray tracing reports
            // the capability's shortfall rather than a creation error.
            if (!has_device_capabilities(mDevice, EDeviceCapability::RayTracing))
                std::snprintf(mTraceRefusal, sizeof mTraceRefusal, "The device has no ray tracing (%s)",
                              get_device_capability_shortfall(mDevice, EDeviceCapability::RayTracing));
            else if ((mTrace = create_rt_pipeline(mDevice, rayGeneration, miss, closestHit)) == nullptr)
                std::snprintf(mTraceRefusal, sizeof mTraceRefusal, "%s", get_last_rt_pipeline_refusal(mDevice));
        }
    }
    // No colour targets, and depth written with the Always comparison, so every pixel takes the
    // traced hit depth whatever the target held before.
    GraphicsPipelineDesc desc = pass_pipeline_desc();
    desc.colorTargetCount = 0;
    desc.depthFormat = EFormat::D32_Float;
    desc.depthTest = true;
    desc.depthCompare = EDepthTest::Always;
    desc.depthWrite = true;
    mDepthWrite = create_pass_graphics_pipeline(mDevice, library, desc, kShaderFullScreenVertex, kShaderRefPtDepthWrite);
}

void ReferencePathTracerPass::execute(RenderingScene& scene, GlobalRenderResources& globals, TransientPool& pool, uint32_t width,
                                      uint32_t height, uint16_t samplesPerPixel, CommandBuffer* commandBuffer, RenderTexture* colour,
                                      RenderTexture* gbuffer0, RenderTexture* depth, RenderTexture* coverage) {
    CommandBuffer* cb = commandBuffer;
    // A pooled single-sample R32 float image for the linear hit depth; it goes back to the pool
    // only after the depth draw that reads it is recorded.
    TransientResource hitDepth = pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::R32_Float, 1);
    TextureManager& textures = scene.textures();
    LDBN& ldbn = globals.ldbn();
    cmdb_set_rt_pipeline_cbuffer(cb, mTrace, "_GlobalCB", globals.global_constants());
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_CameraBuffer", scene.cameras().camera_buffer(), 0);
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_VertexBuffer", scene.vertex_buffer(), 0);
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_MeshletBuffer", scene.meshlet_buffer(), 0);
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_InstanceBuffer", scene.instance_buffer(), 0);
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_EntityBuffer", scene.entity_buffer(), 0);
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_MaterialBuffer", scene.material_buffer(), 0);
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_LightBuffer", scene.lights().light_buffer(), 0);
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_EnvMapDataBuffer", scene.lights().env_light_buffer(), 0);
    cmdb_set_rt_pipeline_rtas(cb, mTrace, "_RTAS", scene.tlas());
    cmdb_set_rt_pipeline_bindless_textures(cb, mTrace, "_BindlessTextures2D", textures.textures2d(), textures.texture2d_count());
    cmdb_set_rt_pipeline_bindless_textures(cb, mTrace, "_BindlessTexturesCube", textures.cubes(), textures.cube_count());
    cmdb_set_rt_pipeline_bindless_samplers(cb, mTrace, "_BindlessSamplers", textures.samplers(), textures.sampler_count());
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_Rank1Buffer", ldbn.get_rank1_buffer(), 0);
    // The scrambling keys are chosen by the camera's samples per pixel.
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_ScramblingKeyBuffer", ldbn.get_scrambling_key_buffer(samplesPerPixel), 0);
    cmdb_set_rt_pipeline_buffer(cb, mTrace, "_LDBNOffsetBuffer", ldbn.get_offset_buffer(), 0);
    cmdb_set_rt_pipeline_texture(cb, mTrace, "_FGDTexture", globals.fgd_texture());
    cmdb_set_rt_pipeline_sampler(cb, mTrace, "_FGDSampler", globals.fgd_sampler());
    cmdb_set_rt_pipeline_render_texture(cb, mTrace, "_ColorTextureRW", colour);
    cmdb_set_rt_pipeline_render_texture(cb, mTrace, "_GBuffer0TextureRW", gbuffer0);
    cmdb_set_rt_pipeline_render_texture(cb, mTrace, "_DepthTextureRW", hitDepth.texture());
    cmdb_set_rt_pipeline_render_texture(cb, mTrace, "_CoverageTextureRW", coverage);
    // One ray per pixel over width x height, one layer deep.
    cmdb_trace_rays(cb, mTrace, width, height, 1);
    // Every image the trace wrote has readers: the depth write below, the
    // sky, the denoiser and the composite after it.
    cmdb_render_texture_barrier(cb, colour);
    cmdb_render_texture_barrier(cb, gbuffer0);
    cmdb_render_texture_barrier(cb, coverage);
    cmdb_render_texture_barrier(cb, hitDepth.texture());

    // Only a depth target is bound, matching the pipeline's zero colour targets.
    cmdb_set_render_targets_1(cb, depth);
    cmdb_set_viewport(cb, 0, 0, width, height);
    cmdb_set_graphics_pipeline_render_texture(cb, mDepthWrite, "_DepthTexture", hitDepth.texture());
    cmdb_draw(cb, mDepthWrite, 1, 1, EPrimitiveTopology::Triangles, 0);
    // This barrier lets the passes that depth-test after it (the sky, splats and light field) see
    // the written depth.
    cmdb_render_texture_barrier(cb, depth);
    // Handed back to the pool once both its write and its read are recorded.
    pool.release(hitDepth);
}

const char* ReferencePathTracerPass::refusal() const {
    const char* traceRefusal = mTraceRefusal;
    // A stored reason wins and is paired with the depth pipeline; otherwise first_refusal inspects
    // the two pipelines themselves.
    return mTraceRefusal[0] != '\0' ? first_refusal(traceRefusal, mDepthWrite) : first_refusal(mTrace, mDepthWrite);
}

}  // namespace vorn
