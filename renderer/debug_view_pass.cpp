#include "renderer/debug_view_pass.h"

#include "gfx/graphics_api.h"
#include "renderer/meshlet_bindings.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"
#include "shaders/shared/scene_records.h"

namespace vorn {

bool DebugViewPass::init(GraphicsDevice* device, EFormat colorFormat, EFormat depthFormat) {
    mDevice = device;
    mColorFormat = colorFormat;
    mDepthFormat = depthFormat;
    reload();
    return true;
}

void DebugViewPass::release_pipelines() { release_graphics_pipeline(&mPipeline); }

void DebugViewPass::reload() {
    release_pipelines();
    GraphicsPipelineDesc desc = pass_pipeline_desc();
    desc.colorFormats[0] = mColorFormat;
    desc.depthFormat = mDepthFormat;
    desc.depthTest = true;
    desc.depthCompare = EDepthTest::LessOrEqual;
    desc.depthWrite = true;
    desc.cullMode = 0;
    mPipeline = create_pass_graphics_pipeline(mDevice, pass_shader_library(), desc, kShaderDebugViewVertex, kShaderDebugViewFragment);
}

void DebugViewPass::execute(RenderingScene& scene, GlobalRenderResources& globals, CommandBuffer* commandBuffer, uint32_t width,
                            uint32_t height, RenderTexture* color, RenderTexture* depth) {
    const float4 black = {0.0f, 0.0f, 0.0f, 1.0f};
    cmdb_clear_render_texture(commandBuffer, color, &black);
    cmdb_clear_render_texture_depth(commandBuffer, depth, 1.0f);
    const uint32_t instances = scene.instances().size();
    if (instances == 0) return;
    cmdb_set_viewport(commandBuffer, 0, 0, width, height);
    cmdb_set_render_targets_2(commandBuffer, color, depth);
    bind_meshlet_resources(commandBuffer, mPipeline, scene, globals);
    cmdb_draw(commandBuffer, mPipeline, gpu::kGpuMeshletTriangles, instances, EPrimitiveTopology::Triangles, 0);
    cmdb_render_texture_barrier(commandBuffer, color);
}

void DebugViewPass::shutdown() {
    release_pipelines();
    mColorFormat = EFormat::Undefined;
    mDepthFormat = EFormat::Undefined;
}

const char* DebugViewPass::refusal() const { return first_refusal(mPipeline); }

}  // namespace vorn
