/*
 * Runs the end of the frame: optional FXAA or SMAA into a transient RG11B10 image, then a compute
 * pass into a second transient image, then a copy draw into the output target in the output
 * format. init makes the samplers, the pipelines (through reload) and the two SMAA lookup textures
 * from texture assets under the resources directory. upload_smaa_textures copies the decoded
 * pixels into those textures with one blocking submission. missing_object and refusal report what
 * is absent or refused. Transient images are taken from the pool per call and returned before each
 * recording method ends.
 */
#include "renderer/post_process_pass.h"

#include "assets/asset_db.h"
#include "assets/scratch_scope.h"
#include "assets/texture_asset.h"
#include "assets/texture_kind.h"
#include "core/log.h"
#include "core/string.h"
#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/gpu_camera.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"
#include "renderer/transient_pool.h"

namespace vorn {

namespace {

// Clamping on every axis and a level range of 0 to 0 make each lookup read the top level and never
// wrap across an edge.
Sampler* make_sampler(GraphicsDevice* device, ESamplerFilter filter) {
    SamplerDesc desc;
    desc.filter = filter;
    desc.addressU = desc.addressV = desc.addressW = ESamplerAddressMode::ClampToEdge;
    desc.maxAnisotropy = 1;
    desc.minLod = 0;
    desc.maxLod = 0;
    desc.borderColor = {0.0f, 0.0f, 0.0f, 1.0f};
    return create_sampler(device, &desc);
}

// The decoded image of a lookup-texture asset, null unless it loaded.
const TextureAsset* decoded_texture(AssetRef ref) {
    // A zero ref means no asset. A missing database also yields null, so callers during shutdown
    // get null, not a crash.
    if (ref == 0 || !AssetDB::has_instance()) return nullptr;
    const AssetRecord* record = AssetDB::get_instance()->get_asset(ref);
    // Only a Ready record with a non-null buffer counts as decoded, and that buffer is read as a
    // TextureAsset.
    if (record->status != EAssetStatus::Ready || record->data.mBuff.data == nullptr) return nullptr;
    return reinterpret_cast<const TextureAsset*>(record->data.mBuff.data);
}

// The bytes of its first level that a GPU texture of its description holds,
// 0 when the payload is shorter (the upload must not read past it).
uint64_t level_bytes(const TextureAsset& texture) {
    // The product is formed in 64 bits so large dimensions cannot wrap. For example, 4 x 2 x 1
    // texels at 4 bytes gives 32, accepted only if mBytes holds at least 32 bytes.
    const uint64_t bytes = uint64_t(texture.mWidth) * texture.mHeight * texture.mDepth * texel_size(texture.mFormat);
    // A zero dimension also yields 0, so both callers treat it like a short payload.
    return bytes > 0 && bytes <= texture.mBytes.size() ? bytes : 0;
}

RenderTexture* acquire(TransientPool& pool, TransientResource& handle, bool writable, EFormat format) {
    // The returned texture belongs to the handle, and the caller must hand the handle back with
    // pool.release.
    handle = pool.acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, writable, format, 1);
    return handle.texture();
}

}  // namespace

bool PostProcessPass::init(GraphicsDevice* device, const char* resourcesDirectory, EFormat outputFormat) {
    mDevice = device;
    mOutputFormat = outputFormat;
    // reload reads mDevice and mOutputFormat, so both are set before it runs.
    reload();
    mLinearSampler = make_sampler(device, ESamplerFilter::Linear);
    mPointSampler = make_sampler(device, ESamplerFilter::Point);

    AssetDB* db = AssetDB::get_instance();
    // Without an asset database the pass still initialises, and both lookup textures stay null.
    if (db == nullptr) return true;
    struct {
        const char* suffix;
        AssetRef* asset;
        Texture** texture;
    } lookups[] = {{kSmaaAreaTexturePath, &mAreaAsset, &mAreaTexture}, {kSmaaSearchTexturePath, &mSearchAsset, &mSearchTexture}};
    for (const auto& lookup : lookups) {
        ScratchScope scratch(allocator());
        // A null directory leaves the path as the bare suffix.
        String path(scratch.allocator, resourcesDirectory != nullptr ? resourcesDirectory : "");
        path.append(lookup.suffix);
        *lookup.asset = db->create(path.c_str(), EAssetKind::Texture, kNoAssetVersion, AssetData{}, NoMips, true);
        const TextureAsset* decoded = decoded_texture(*lookup.asset);
        if (decoded == nullptr || level_bytes(*decoded) == 0) {
            // Nothing to make a texture of: SMAA then finishes without
            // anti-aliasing.
            VORN_ASSERT_FAIL("PostProcessPass: Failed to texture.");
            continue;
        }
        const float4 black = {0.0f, 0.0f, 0.0f, 1.0f};
        *lookup.texture = create_texture(device, ETextureType::Texture2D, decoded->mWidth, decoded->mHeight, decoded->mDepth, decoded->mMips,
                                         false, decoded->mFormat, &black, "");
    }
    return true;
}

void PostProcessPass::release_pipelines() {
    release_graphics_pipeline(&mFxaa);
    release_compute_shader(&mFinal);
    release_graphics_pipeline(&mCopy);
    release_graphics_pipeline(&mSmaaEdges);
    release_graphics_pipeline(&mSmaaWeights);
    release_graphics_pipeline(&mSmaaBlend);
}

void PostProcessPass::reload() {
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    GraphicsPipelineDesc desc = pass_pipeline_desc();
    // FXAA and the SMAA blend both write the RG11B10 anti-aliased image. The copy writes the
    // output format, and the compute pipeline takes no format from the description.
    desc.colorFormats[0] = EFormat::RG11B10_Float;
    mFxaa = create_pass_graphics_pipeline(mDevice, library, desc, kShaderFxaaVertex, kShaderFxaaFragment);
    mSmaaBlend = create_pass_graphics_pipeline(mDevice, library, desc, kShaderSmaaBlendVertex, kShaderSmaaBlendFragment);
    desc.colorFormats[0] = mOutputFormat;
    mCopy = create_pass_graphics_pipeline(mDevice, library, desc, kShaderCopyVertex, kShaderCopyFragment);
    mFinal = create_pass_compute_shader(mDevice, library, kShaderPostFinal);

    // Edge pixels mark the stencil; the weights are computed only there.
    desc.depthFormat = EFormat::D32_Float_S8_UINT;
    desc.stencilTest = true;
    desc.stencilPassOperation = EStencilOperation::Replace;
    desc.stencilReference = 1;
    desc.stencilCompareMask = 1;
    desc.stencilWriteMask = 1;
    // With Always and Replace, every fragment the edge shader keeps writes 1 into stencil bit 1.
    desc.stencilCompare = EStencilTest::Always;
    desc.colorFormats[0] = EFormat::RG8_UNORM;
    mSmaaEdges = create_pass_graphics_pipeline(mDevice, library, desc, kShaderSmaaEdgesVertex, kShaderSmaaEdgesFragment);
    // Weights keep Replace and reference 1 but compare Equal, so they shade only where the edge
    // pass wrote 1 over the stencil cleared to 0.
    desc.stencilCompare = EStencilTest::Equal;
    desc.colorFormats[0] = EFormat::RGBA8_UNORM;
    mSmaaWeights = create_pass_graphics_pipeline(mDevice, library, desc, kShaderSmaaWeightsVertex, kShaderSmaaWeightsFragment);
}

const char* PostProcessPass::missing_object() const {
    if (mLinearSampler == nullptr || mPointSampler == nullptr) return "the post-process samplers";
    // An image that was not read leaves SMAA without anti-aliasing (said at
    // start-up); one that was read and has no texture could not be made.
    const AssetRef assets[] = {mAreaAsset, mSearchAsset};
    const Texture* textures[] = {mAreaTexture, mSearchTexture};
    // Each lookup asset is paired with the texture made from it.
    for (uint32_t i = 0; i < 2; ++i) {
        const TextureAsset* decoded = decoded_texture(assets[i]);
        // A texture counts as missing only when its asset decoded to usable bytes.
        if (decoded != nullptr && level_bytes(*decoded) != 0 && textures[i] == nullptr) return "the SMAA lookup textures";
    }
    return nullptr;
}

bool PostProcessPass::upload_smaa_textures(CommandQueue* queue, CommandBuffer* commandBuffer) {
    struct Upload {
        Texture* texture;
        const TextureAsset* decoded;
        uint64_t bytes;
        uint64_t offset;
    } uploads[2] = {{mAreaTexture, decoded_texture(mAreaAsset), 0, 0}, {mSearchTexture, decoded_texture(mSearchAsset), 0, 0}};
    // Payloads are packed back to back. Sizes of 1000 and 200 bytes get offsets 0 and 1000 and a
    // total of 1200.
    uint64_t total = 0;
    for (Upload& upload : uploads) {
        if (upload.texture == nullptr || upload.decoded == nullptr) continue;
        upload.bytes = level_bytes(*upload.decoded);
        upload.offset = total;
        total += upload.bytes;
    }
    // Nothing to copy, or no queue or command buffer, counts as success and creates no staging
    // buffer.
    if (total == 0 || queue == nullptr || commandBuffer == nullptr) return true;
    // From here, every return path destroys the staging buffer.
    GraphicsBuffer* staging = create_buffer(mDevice, total, 4, EBufferUsage::Upload, EBufferFlags::None, "Upload Buffer");
    if (staging == nullptr) return false;
    bool written = true;
    for (const Upload& upload : uploads)
        if (upload.bytes > 0) written = set_buffer_data(staging, upload.decoded->mBytes.data(), upload.bytes, upload.offset) && written;
    if (!written) {
        destroy_buffer(staging);
        return false;
    }
    // The command buffer is reset, recorded, closed and waited on here, so it cannot be one the
    // frame is still recording into.
    cmdb_reset(commandBuffer);
    for (const Upload& upload : uploads)
        if (upload.bytes > 0) cmdb_copy_buffer_to_texture(commandBuffer, staging, upload.offset, upload.texture, 0, 0);
    cmdb_close(commandBuffer);
    const bool submitted = submit_and_wait(queue, commandBuffer);
    // The staging buffer is destroyed only after the wait, when the copies have finished reading
    // it.
    destroy_buffer(staging);
    return submitted;
}

void PostProcessPass::execute(TransientPool& pool, GlobalRenderResources& globals, RenderingScene& scene, const gpu::GPUCamera& camera,
                              CommandBuffer* commandBuffer, RenderTexture* color, RenderTexture* output, GraphicsBuffer* cameraBuffer) {
    const Inputs inputs = {&pool, &globals, &scene, &camera, commandBuffer, output, cameraBuffer};
    const uint2 size = camera.get_resolution();
    const uint32_t antiAliasing = camera.get_anti_aliasing();
    cmdb_set_viewport(commandBuffer, 0, 0, size.x, size.y);
    // SMAA needs both the request and smaa_ready. If SMAA is requested but not ready, the frame
    // goes straight to the final pass, not to FXAA.
    const bool smaa = antiAliasing == kAntiAliasingSmaa && smaa_ready();
    if (antiAliasing != kAntiAliasingFxaa && !smaa) {
        final_pass(inputs, color);
        return;
    }
    TransientResource handle;
    RenderTexture* antiAliased = acquire(pool, handle, false, EFormat::RG11B10_Float);
    if (smaa)
        this->smaa(inputs, color, antiAliased);
    else
        fxaa(inputs, color, antiAliased);
    final_pass(inputs, antiAliased);
    // The handle is released only after final_pass has recorded the read of the anti-aliased
    // image.
    pool.release(handle);
}

void PostProcessPass::fxaa(const Inputs& inputs, RenderTexture* color, RenderTexture* target) {
    CommandBuffer* cb = inputs.commandBuffer;
    cmdb_set_render_targets_1(cb, target);
    cmdb_set_graphics_pipeline_cbuffer(cb, mFxaa, "_GlobalCB", inputs.globals->global_constants());
    cmdb_set_graphics_pipeline_render_texture(cb, mFxaa, "_ColorTexture", color);
    cmdb_set_graphics_pipeline_sampler(cb, mFxaa, "_LinearSampler", mLinearSampler);
    cmdb_draw(cb, mFxaa, 1, 1, EPrimitiveTopology::Triangles, 0);
    // The barrier lets the final pass sample what FXAA wrote.
    cmdb_render_texture_barrier(cb, target);
}

void PostProcessPass::smaa(const Inputs& inputs, RenderTexture* color, RenderTexture* target) {
    CommandBuffer* cb = inputs.commandBuffer;
    TransientPool& pool = *inputs.pool;
    TransientResource edgesHandle, weightsHandle, stencilHandle;
    RenderTexture* edges = acquire(pool, edgesHandle, false, EFormat::RG8_UNORM);
    RenderTexture* weights = acquire(pool, weightsHandle, false, EFormat::RGBA8_UNORM);
    RenderTexture* stencil = acquire(pool, stencilHandle, false, EFormat::D32_Float_S8_UINT);
    // Edges clear to (0, 0, 0, 1), weights to zero, and the stencil to depth 1 with stencil 0.
    // Pixels the edge pass skips then read as no edge and zero weight.
    const float4 noEdges = {0.0f, 0.0f, 0.0f, 1.0f};
    const float4 noWeights = {0.0f, 0.0f, 0.0f, 0.0f};
    cmdb_clear_render_texture(cb, edges, &noEdges);
    cmdb_clear_render_texture(cb, weights, &noWeights);
    cmdb_clear_render_texture_depth_stencil(cb, stencil, 1.0f, 0);

    ConstantBuffer* constants = inputs.globals->global_constants();
    cmdb_set_render_targets_2(cb, edges, stencil);
    cmdb_set_graphics_pipeline_cbuffer(cb, mSmaaEdges, "_GlobalCB", constants);
    cmdb_set_graphics_pipeline_buffer(cb, mSmaaEdges, "_CameraBuffer", inputs.cameraBuffer, 0);
    cmdb_set_graphics_pipeline_render_texture(cb, mSmaaEdges, "_ColorTexture", color);
    cmdb_set_graphics_pipeline_sampler(cb, mSmaaEdges, "_PointSampler", mPointSampler);
    // This draw writes the edge image and marks stencil bit 1 wherever it keeps a fragment.
    cmdb_draw(cb, mSmaaEdges, 1, 1, EPrimitiveTopology::Triangles, 0);
    cmdb_render_texture_barrier(cb, edges);

    cmdb_set_render_targets_2(cb, weights, stencil);
    cmdb_set_graphics_pipeline_cbuffer(cb, mSmaaWeights, "_GlobalCB", constants);
    cmdb_set_graphics_pipeline_buffer(cb, mSmaaWeights, "_CameraBuffer", inputs.cameraBuffer, 0);
    cmdb_set_graphics_pipeline_render_texture(cb, mSmaaWeights, "_EdgeTexture", edges);
    cmdb_set_graphics_pipeline_texture(cb, mSmaaWeights, "_AreaTexture", mAreaTexture);
    cmdb_set_graphics_pipeline_texture(cb, mSmaaWeights, "_SearchTexture", mSearchTexture);
    cmdb_set_graphics_pipeline_sampler(cb, mSmaaWeights, "_LinearSampler", mLinearSampler);
    // Only pixels marked by the edge draw get weights, and the rest keep the cleared zeros.
    cmdb_draw(cb, mSmaaWeights, 1, 1, EPrimitiveTopology::Triangles, 0);
    cmdb_render_texture_barrier(cb, weights);

    cmdb_set_render_targets_1(cb, target);
    cmdb_set_graphics_pipeline_cbuffer(cb, mSmaaBlend, "_GlobalCB", constants);
    cmdb_set_graphics_pipeline_buffer(cb, mSmaaBlend, "_CameraBuffer", inputs.cameraBuffer, 0);
    cmdb_set_graphics_pipeline_render_texture(cb, mSmaaBlend, "_ColorTexture", color);
    cmdb_set_graphics_pipeline_render_texture(cb, mSmaaBlend, "_BlendTexture", weights);
    cmdb_set_graphics_pipeline_sampler(cb, mSmaaBlend, "_LinearSampler", mLinearSampler);
    // The blend reads the original colour and the weights, and writes every pixel of the target.
    cmdb_draw(cb, mSmaaBlend, 1, 1, EPrimitiveTopology::Triangles, 0);
    cmdb_render_texture_barrier(cb, target);

    // All three images are released after the last draw that reads them has been recorded.
    pool.release(edgesHandle);
    pool.release(weightsHandle);
    pool.release(stencilHandle);
}

void PostProcessPass::final_pass(const Inputs& inputs, RenderTexture* source) {
    CommandBuffer* cb = inputs.commandBuffer;
    // Starting at 1 keeps the reciprocals finite if the size query leaves a value unwritten.
    uint32_t sourceWidth = 1, sourceHeight = 1, layers = 1;
    get_render_texture_size(source, &sourceWidth, &sourceHeight, &layers);
    TransientResource handle;
    RenderTexture* finished = acquire(*inputs.pool, handle, true, EFormat::RG11B10_Float);

    // The first two floats are the source texel size, and the rest of the block is zero. A 1920 x
    // 1080 source gives about 0.000521 and 0.000926.
    float push[kPassPushConstantBytes / 4] = {1.0f / float(sourceWidth), 1.0f / float(sourceHeight)};
    cmdb_set_compute_shader_push_constants(cb, mFinal, push, sizeof push);
    cmdb_set_compute_shader_cbuffer(cb, mFinal, "_GlobalCB", inputs.globals->global_constants());
    cmdb_set_compute_shader_buffer(cb, mFinal, "_CameraBuffer", inputs.cameraBuffer);
    cmdb_set_compute_shader_render_texture(cb, mFinal, "_ColorTexture", source);
    cmdb_set_compute_shader_sampler(cb, mFinal, "_LinearSampler", mLinearSampler);
    TextureManager& textures = inputs.scene->textures();
    cmdb_set_compute_shader_bindless_textures(cb, mFinal, "_BindlessTextures2D", textures.textures2d(), textures.texture2d_count());
    cmdb_set_compute_shader_bindless_textures(cb, mFinal, "_BindlessTextures3D", textures.luts(), textures.lut_count());
    cmdb_set_compute_shader_bindless_samplers(cb, mFinal, "_BindlessSamplers", textures.samplers(), textures.sampler_count());
    cmdb_set_compute_shader_render_texture(cb, mFinal, "_OutputTextureRW", finished);
    const uint2 size = inputs.camera->get_resolution();
    // Groups are sized from the camera resolution, not from the source image's size.
    cmdb_dispatch(cb, mFinal, pass_groups(size.x), pass_groups(size.y), 1, true);
    cmdb_render_texture_barrier(cb, finished);

    // The copy draw converts the finished RG11B10 image into the output target's format.
    cmdb_set_render_targets_1(cb, inputs.output);
    cmdb_set_graphics_pipeline_render_texture(cb, mCopy, "_ColorTexture", finished);
    cmdb_draw(cb, mCopy, 1, 1, EPrimitiveTopology::Triangles, 0);
    cmdb_render_texture_barrier(cb, inputs.output);
    inputs.pool->release(handle);
}

void PostProcessPass::shutdown() {
    release_pipelines();
    if (mLinearSampler != nullptr) destroy_sampler(mLinearSampler);
    if (mPointSampler != nullptr) destroy_sampler(mPointSampler);
    mLinearSampler = mPointSampler = nullptr;
    for (AssetRef* asset : {&mAreaAsset, &mSearchAsset}) {
        // Assets are released only while the database still exists; the refs are cleared either
        // way.
        if (*asset != 0 && AssetDB::has_instance()) AssetDB::get_instance()->release(*asset, true);
        *asset = 0;
    }
    for (Texture** texture : {&mAreaTexture, &mSearchTexture}) {
        if (*texture != nullptr) destroy_texture(*texture);
        *texture = nullptr;
    }
    // The output format is cleared so that a later init sets it again.
    mOutputFormat = EFormat::Undefined;
}

// The first refused pipeline is reported in this order: final, copy, FXAA, then the three SMAA
// stages.
const char* PostProcessPass::refusal() const { return first_refusal(mFinal, mCopy, mFxaa, mSmaaEdges, mSmaaWeights, mSmaaBlend); }

}  // namespace vorn
