/*
 * Owns the renderer-wide GPU objects: the staged global constant buffer, the FGD texture with its
 * sampler and compute pipeline, and the blue-noise data in mLdbn. startup creates them and the
 * pipeline. compute_fgd must then run once to upload the blue noise and fill the FGD table before
 * frames use them. missing_object names the first of these objects that was not created.
 */
#include "renderer/global_render_resources.h"

#include "gfx/graphics_api.h"
#include "renderer/pass_pipelines.h"
#include "shaders/shared/fgd_shared.h"

namespace vorn {

GlobalRenderResources::GlobalRenderResources(Allocator* allocator)
    : AllocatorAware(allocator), mResourcesDirectory(allocator), mLdbn(allocator) {}

// The two trailing size arguments are not used here.
void GlobalRenderResources::startup(GraphicsDevice* device, const char* resourcesDirectory, uint32_t, uint32_t) {
    mDevice = device;
    // A null directory becomes an empty string before it reaches the blue-noise loader.
    mResourcesDirectory.assign(resourcesDirectory != nullptr ? resourcesDirectory : "");
    mLdbn.init(device, mResourcesDirectory.c_str());
    mGlobalConstants = create_constant_buffer(device, kGlobalConstantsBytes, EConstantBufferType::Staged);

    const float4 black = {0.0f, 0.0f, 0.0f, 1.0f};
    // Starts filled with black so the table has defined contents until compute_fgd writes it.
    mFgdTexture = create_texture(device, ETextureType::Texture2D, gpu::kFgdSize, gpu::kFgdSize, 1, 1, true, EFormat::RG16_Float,
                                 &black, "FGD");
    SamplerDesc sampler;
    sampler.filter = ESamplerFilter::Linear;
    sampler.addressU = sampler.addressV = sampler.addressW = ESamplerAddressMode::ClampToEdge;
    sampler.maxAnisotropy = 1;
    sampler.minLod = 0;
    sampler.maxLod = 1;
    sampler.borderColor = black;
    mFgdSampler = create_sampler(device, &sampler);
    reload();
}

void GlobalRenderResources::reload() {
    release_pipeline();
    mFgdPipeline = create_pass_compute_shader(mDevice, pass_shader_library(), kShaderFgd);
}

void GlobalRenderResources::release_pipeline() { release_compute_shader(&mFgdPipeline); }

bool GlobalRenderResources::compute_fgd(CommandQueue* queue, CommandBuffer* commandBuffer) {
    // With no queue or command buffer there is nothing to submit, and this counts as success.
    if (queue == nullptr || commandBuffer == nullptr) return true;
    const bool uploaded = mLdbn.upload(queue, commandBuffer);
    // The blue-noise upload has already been attempted when a missing texture ends the call with
    // false.
    if (mFgdTexture == nullptr) return false;
    cmdb_reset(commandBuffer);
    cmdb_set_compute_shader_texture(commandBuffer, mFgdPipeline, "_PreIntegratedFGDTextureRW", mFgdTexture);
    cmdb_dispatch(commandBuffer, mFgdPipeline, pass_groups(gpu::kFgdSize), pass_groups(gpu::kFgdSize), 1, true);
    cmdb_texture_barrier(commandBuffer, mFgdTexture);
    // Commands the buffer skipped count as a failure even if the submit succeeds.
    const bool recorded = !cmdb_skipped_commands(commandBuffer);
    cmdb_close(commandBuffer);
    // A table the driver refused to compute would light every frame wrong.
    const bool submitted = submit_and_wait(queue, commandBuffer);
    return uploaded && recorded && submitted;
}

const char* GlobalRenderResources::missing_object() const {
    // Checked in this order, so the first missing object is the one named.
    if (mGlobalConstants == nullptr) return "the constant buffer _GlobalCB";
    if (mFgdTexture == nullptr) return "the FGD texture";
    if (mFgdSampler == nullptr) return "the FGD sampler";
    if (!mLdbn.has_gpu_buffers()) return "the blue-noise buffers";
    return nullptr;
}

void GlobalRenderResources::upload_global_constants(CommandBuffer* commandBuffer, const gpu::GlobalConstants& constants) {
    if (mGlobalConstants == nullptr) return;
    // Constants that did not land would draw the frame with stale ones.
    if (!set_constant_buffer_data(mGlobalConstants, &constants, kGlobalConstantsBytes)) {
        cmdb_report_missing(commandBuffer, "the frame's global constants");
        return;
    }
    // Reached only when the data was stored, so the upload never sends stale constants.
    cmdb_upload_constant_buffer(commandBuffer, mGlobalConstants);
}

void GlobalRenderResources::shutdown() {
    if (mGlobalConstants != nullptr) destroy_constant_buffer(mGlobalConstants);
    if (mFgdTexture != nullptr) destroy_texture(mFgdTexture);
    if (mFgdSampler != nullptr) destroy_sampler(mFgdSampler);
    // The pointers are cleared so that a second shutdown destroys nothing twice.
    mGlobalConstants = nullptr;
    mFgdTexture = nullptr;
    mFgdSampler = nullptr;
    release_pipeline();
    mLdbn.release_gpu_buffers();
}

}  // namespace vorn
