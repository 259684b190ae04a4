/*
 * Records bind commands onto one graphics pipeline: the global constants, the scene's camera,
 * vertex, meshlet, instance, entity and material buffers, and the scene's bindless 2D textures and
 * samplers. Each resource is bound by the name the shader declares. Nothing is drawn here, and
 * every buffer is bound from offset zero.
 */
#include "renderer/meshlet_bindings.h"

#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/rendering_scene.h"

namespace vorn {

void bind_meshlet_resources(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, RenderingScene& scene,
                            GlobalRenderResources& globals) {
    cmdb_set_graphics_pipeline_cbuffer(commandBuffer, pipeline, "_GlobalCB", globals.global_constants());
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_CameraBuffer", scene.cameras().camera_buffer(), 0);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_VertexBuffer", scene.vertex_buffer(), 0);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_MeshletBuffer", scene.meshlet_buffer(), 0);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_InstanceBuffer", scene.instance_buffer(), 0);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_EntityBuffer", scene.entity_buffer(), 0);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, pipeline, "_MaterialBuffer", scene.material_buffer(), 0);
    TextureManager& textures = scene.textures();
    // The bindless arrays are bound with the texture manager's counts as read at this call.
    // Textures the manager gains afterwards reach the pipeline only when this is called again.
    cmdb_set_graphics_pipeline_bindless_textures(commandBuffer, pipeline, "_BindlessTextures2D", textures.textures2d(),
                                                 textures.texture2d_count());
    cmdb_set_graphics_pipeline_bindless_samplers(commandBuffer, pipeline, "_BindlessSamplers", textures.samplers(),
                                                 textures.sampler_count());
}

}  // namespace vorn
