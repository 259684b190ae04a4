/*
 * Holds helpers every pass shares: the shader library singleton, pipelines made from built-in
 * shader ids, and the default graphics pipeline description. The creation helpers return null
 * without calling the graphics layer when the library or a shader source is missing.
 */
#include "renderer/pass_pipelines.h"

#include "assets/shader_library.h"
#include "gfx/graphics_api.h"

namespace vorn {

ShaderLibrary* pass_shader_library() { return ShaderLibrary::get_instance(); }

ComputeShader* create_pass_compute_shader(GraphicsDevice* device, const ShaderLibrary* library, uint32_t id) {
    // A null library and an id with no source both end in null, so callers test only the returned
    // pointer.
    const ShaderSource* source = library != nullptr ? library->get_shader(id) : nullptr;
    return source != nullptr ? create_compute_shader(device, source) : nullptr;
}

GraphicsPipeline* create_pass_graphics_pipeline(GraphicsDevice* device, const ShaderLibrary* library,
                                                const GraphicsPipelineDesc& desc, uint32_t vertexId, uint32_t fragmentId) {
    if (library == nullptr) return nullptr;
    const ShaderSource* vertex = library->get_shader(vertexId);
    const ShaderSource* fragment = library->get_shader(fragmentId);
    // Both stages must be present; if either is missing, nothing is created.
    if (vertex == nullptr || fragment == nullptr) return nullptr;
    return create_graphics_pipeline(device, &desc, vertex, fragment);
}

GraphicsPipelineDesc pass_pipeline_desc() {
    // From all zeros: each pass names its own formats.
    GraphicsPipelineDesc desc;
    for (EFormat& format : desc.colorFormats) format = EFormat(0);
    desc.depthFormat = EFormat(0);
    // Passes set colorFormats[0]; with one target, the zeroed formats past it are not used.
    desc.colorTargetCount = 1;
    desc.depthTest = false;
    desc.depthCompare = EDepthTest::Never;
    desc.depthWrite = false;
    desc.stencilTest = false;
    desc.stencilCompare = EStencilTest::Always;
    // Full masks compare and write all eight stencil bits. The SMAA pipelines narrow them to bit
    // 1.
    desc.stencilCompareMask = 255;
    desc.stencilWriteMask = 255;
    desc.blendEnable = false;
    // One, Zero and Add pass the source through unchanged, so turning on blendEnable alone does
    // not alter the output.
    desc.colorSourceFactor = EBlendFactor::One;
    desc.colorDestinationFactor = EBlendFactor::Zero;
    desc.colorOperation = EBlendOperation::Add;
    desc.alphaSourceFactor = EBlendFactor::One;
    desc.alphaDestinationFactor = EBlendFactor::Zero;
    desc.alphaOperation = EBlendOperation::Add;
    // Passes that draw a full-screen triangle rely on its winding facing the camera under this
    // culling.
    desc.cullMode = kCullBackFaces;
    desc.topology = EPrimitiveTopology::Triangles;
    return desc;
}

}  // namespace vorn
