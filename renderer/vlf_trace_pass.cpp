/*
 * Traces the scene's voxel light field into a per-pixel light field texture, using the depth
 * texture. init builds the trace shader and a staged constant buffer sized to the properties
 * struct. execute returns false without recording anything when the scene has no light field data;
 * otherwise it copies the properties into that buffer, binds the globals, camera, octree and voxel
 * buffers, dispatches one pass group per tile and places a barrier on the output. shutdown
 * releases both objects.
 */
#include "renderer/vlf_trace_pass.h"

#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"

namespace vorn {

// The constant buffer is created and filled with kVoxelLightFieldPropertiesBytes, so the struct
// must be exactly that size.
static_assert(sizeof(VoxelLightFieldProperties) == kVoxelLightFieldPropertiesBytes);

bool VLFTracePass::init(GraphicsDevice* device) {
    mDevice = device;
    reload();
    mProperties = create_constant_buffer(device, kVoxelLightFieldPropertiesBytes, EConstantBufferType::Staged);
    return true;
}

void VLFTracePass::reload() {
    release_pipelines();
    mTrace = create_pass_compute_shader(mDevice, pass_shader_library(), kShaderVoxelLightFieldTrace);
}

void VLFTracePass::release_pipelines() { release_compute_shader(&mTrace); }

void VLFTracePass::shutdown() {
    release_pipelines();
    if (mProperties != nullptr) destroy_constant_buffer(mProperties);
    mProperties = nullptr;
}

bool VLFTracePass::execute(RenderingScene& scene, GlobalRenderResources& globals, uint32_t width, uint32_t height,
                           CommandBuffer* commandBuffer, RenderTexture* lightField, RenderTexture* depth) {
    VoxelLightFieldData& data = scene.light_field();
    // False tells the caller the light field texture was not written.
    if (!data.has_data()) return false;
    cmdb_set_compute_shader_cbuffer(commandBuffer, mTrace, "_GlobalCB", globals.global_constants());
    if (mProperties != nullptr) {
        // A failed copy is reported on the command buffer, and the upload is still recorded.
        if (!set_constant_buffer_data(mProperties, &data.properties(), kVoxelLightFieldPropertiesBytes))
            cmdb_report_missing(commandBuffer, "the light field's properties");
        cmdb_upload_constant_buffer(commandBuffer, mProperties);
    }
    cmdb_set_compute_shader_render_texture(commandBuffer, mTrace, "_DepthTexture", depth);
    cmdb_set_compute_shader_cbuffer(commandBuffer, mTrace, "_VoxelLightFieldPropertiesCB", mProperties);
    cmdb_set_compute_shader_buffer(commandBuffer, mTrace, "_CameraBuffer", scene.cameras().camera_buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mTrace, "_LightFieldOctree", data.node_buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mTrace, "_VoxelLightFieldData", data.voxel_buffer());
    cmdb_set_compute_shader_render_texture(commandBuffer, mTrace, "_LightFieldTexture", lightField);
    cmdb_dispatch(commandBuffer, mTrace, pass_groups(width), pass_groups(height), 1, true);
    // Makes the written light field visible to later readers.
    cmdb_render_texture_barrier(commandBuffer, lightField);
    return true;
}

const char* VLFTracePass::refusal() const { return first_refusal(mTrace); }

}  // namespace vorn
