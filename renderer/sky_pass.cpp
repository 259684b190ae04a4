#include "renderer/sky_pass.h"

#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"

namespace vorn {

bool SkyPass::init(GraphicsDevice* device, EFormat colorFormat, EFormat depthFormat) {
    mDevice = device;
    mColorFormat = colorFormat;
    mDepthFormat = depthFormat;
    reload();
    return true;
}

void SkyPass::release_pipelines() { release_graphics_pipeline(&mPipeline); }

void SkyPass::reload() {
    release_pipelines();
    GraphicsPipelineDesc desc = pass_pipeline_desc();
    desc.colorFormats[0] = mColorFormat;
    desc.depthFormat = mDepthFormat;
    desc.depthTest = true;
    desc.depthCompare = EDepthTest::LessOrEqual;
    desc.depthWrite = false;
    mPipeline = create_pass_graphics_pipeline(mDevice, pass_shader_library(), desc, kShaderSkyVertex, kShaderSkyFragment);
}

void SkyPass::execute(RenderingScene& scene, GlobalRenderResources& globals, CommandBuffer* commandBuffer, uint32_t width,
                      uint32_t height, RenderTexture* color, RenderTexture* depth) {
    cmdb_set_viewport(commandBuffer, 0, 0, width, height);
    cmdb_set_render_targets_2(commandBuffer, color, depth);
    cmdb_set_graphics_pipeline_cbuffer(commandBuffer, mPipeline, "_GlobalCB", globals.global_constants());
    cmdb_set_graphics_pipeline_buffer(commandBuffer, mPipeline, "_CameraBuffer", scene.cameras().camera_buffer(), 0);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, mPipeline, "_EnvMapDataBuffer", scene.lights().env_light_buffer(), 0);
    TextureManager& textures = scene.textures();
    cmdb_set_graphics_pipeline_bindless_textures(commandBuffer, mPipeline, "_BindlessTextures2D", textures.textures2d(),
                                                 textures.texture2d_count());
    cmdb_set_graphics_pipeline_bindless_samplers(commandBuffer, mPipeline, "_BindlessSamplers", textures.samplers(),
                                                 textures.sampler_count());
    cmdb_draw(commandBuffer, mPipeline, 1, 1, EPrimitiveTopology::Triangles, 0);
    cmdb_render_texture_barrier(commandBuffer, color);
}

void SkyPass::shutdown() {
    release_pipelines();
    mColorFormat = EFormat::Undefined;
    mDepthFormat = EFormat::Undefined;
}

const char* SkyPass::refusal() const { return first_refusal(mPipeline); }

}  // namespace vorn
