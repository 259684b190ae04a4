#pragma once
// The scene resources every pipeline that draws meshlet instances binds
// (shaders/raster/meshlet_raster.glsl declares them), in this order:
// "_GlobalCB", "_CameraBuffer", "_VertexBuffer", "_MeshletBuffer",
// "_InstanceBuffer", "_EntityBuffer", "_MaterialBuffer",
// "_BindlessTextures2D" and "_BindlessSamplers" with their counts.

#include "gfx/graphics_types.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;

void bind_meshlet_resources(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, RenderingScene& scene,
                            GlobalRenderResources& globals);

}  // namespace vorn
