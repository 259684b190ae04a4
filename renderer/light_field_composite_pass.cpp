/*
 * Builds the two compute pipelines that merge the light-field image into the colour image, and
 * records one of them per frame. init stores the device and calls reload, which releases any
 * existing pipelines and remakes both from the pass shader library. execute picks the pipeline by
 * whether a coverage image was given, and refusal reports the first reason either pipeline was
 * refused.
 */
#include "renderer/light_field_composite_pass.h"

#include <cstring>

#include "gfx/graphics_api.h"
#include "renderer/pass_pipelines.h"
#include "shaders/shared/light_field_shared.h"

namespace vorn {

bool LightFieldCompositePass::init(GraphicsDevice* device) {
    mDevice = device;
    reload();
    return true;
}

void LightFieldCompositePass::reload() {
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    mCopy = create_pass_compute_shader(mDevice, library, kShaderLightFieldCopy);
    mBlend = create_pass_compute_shader(mDevice, library, kShaderLightFieldBlend);
}

void LightFieldCompositePass::release_pipelines() {
    release_compute_shader(&mCopy);
    release_compute_shader(&mBlend);
}

void LightFieldCompositePass::execute(uint32_t width, uint32_t height, bool drawn, CommandBuffer* commandBuffer,
                                      RenderTexture* color, RenderTexture* lightField, RenderTexture* coverage,
                                      RenderTexture* background) {
    // With no coverage image and nothing drawn into the light field, there is nothing to merge.
    // With a coverage image, the blend still runs when nothing was drawn.
    if (coverage == nullptr && !drawn) return;
    ComputeShader* pipeline = coverage != nullptr ? mBlend : mCopy;
    uint8_t push[kPassPushConstantBytes] = {};
    // The constants take the front of a zeroed 64-byte block, and the shader reads the whole
    // block. The trailing pair is zero.
    const gpu::LightFieldCompositeConstants constants = {width, height, {0, 0}};
    std::memcpy(push, &constants, sizeof(constants));
    cmdb_set_compute_shader_push_constants(commandBuffer, pipeline, push, sizeof push);
    // The light field is bound for both pipelines; only the blend also reads the coverage and
    // background images.
    cmdb_set_compute_shader_render_texture(commandBuffer, pipeline, "_LightFieldTexture", lightField);
    if (coverage != nullptr) {
        cmdb_set_compute_shader_render_texture(commandBuffer, pipeline, "_CoverageTexture", coverage);
        cmdb_set_compute_shader_render_texture(commandBuffer, pipeline, "_BackgroundTexture", background);
    }
    cmdb_set_compute_shader_render_texture(commandBuffer, pipeline, "_ColorTextureRW", color);
    // One group covers 8 x 8 pixels, so 1920 x 1080 gives 240 x 135 groups. Edge groups cover
    // pixels past the image.
    cmdb_dispatch(commandBuffer, pipeline, pass_groups(width), pass_groups(height), 1, true);
    // The barrier makes the rewritten colour image visible to whatever reads it next in the same
    // command buffer.
    cmdb_render_texture_barrier(commandBuffer, color);
}

const char* LightFieldCompositePass::refusal() const { return first_refusal(mCopy, mBlend); }

}  // namespace vorn
