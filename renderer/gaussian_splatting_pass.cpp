/*
 * Records the GPU-driven splat draw in this order: a draw-record init, a key pass that writes a
 * depth key and an index per splat, the radix sort, a shader that turns the draw record into
 * indirect dispatch arguments, a view-data pass over the sorted splats, and one indirect draw with
 * front-to-back blending. Every buffer except the scene's splat and chunk buffers comes from the
 * TransientPool for one call and is handed back through the finish lambda. init must come before
 * execute, because it sets the formats the splat pipeline is built with.
 */
#include "renderer/gaussian_splatting_pass.h"

#include <cstring>

#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"
#include "renderer/transient_pool.h"
#include "shaders/shared/splat_shared.h"

namespace vorn {

namespace {

// Indirect draw arguments: four 32-bit words.
constexpr uint32_t kDrawRecordBytes = 16;
// Indirect dispatch arguments: three 32-bit group counts.
constexpr uint32_t kDispatchArgumentBytes = 12;

}  // namespace

bool GaussianSplattingPass::init(GraphicsDevice* device, EFormat colorFormat, EFormat depthFormat) {
    mDevice = device;
    mColorFormat = colorFormat;
    mDepthFormat = depthFormat;
    mRadixSort.init(device);
    reload();
    return true;
}

void GaussianSplattingPass::reload() {
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    mDrawInit = create_pass_compute_shader(mDevice, library, kShaderSplatDrawInit);
    mKeys = create_pass_compute_shader(mDevice, library, kShaderSplatKeys);
    mDispatchArguments = create_pass_compute_shader(mDevice, library, kShaderSplatDispatchArguments);
    mViewData = create_pass_compute_shader(mDevice, library, kShaderSplatViewData);

    // Front to back "under" blending of premultiplied colour: what is
    // already there covers what comes next.
    GraphicsPipelineDesc desc = pass_pipeline_desc();
    desc.colorFormats[0] = mColorFormat;
    desc.depthFormat = mDepthFormat;
    desc.depthTest = true;
    desc.depthCompare = EDepthTest::LessOrEqual;
    // Splats are tested against the frame's depth but do not write it, so they never hide one
    // another; their order comes from the sort.
    desc.depthWrite = false;
    desc.blendEnable = true;
    desc.colorSourceFactor = desc.alphaSourceFactor = EBlendFactor::OneMinusDstAlpha;
    desc.colorDestinationFactor = desc.alphaDestinationFactor = EBlendFactor::One;
    desc.colorOperation = desc.alphaOperation = EBlendOperation::Add;
    mSplats = create_pass_graphics_pipeline(mDevice, library, desc, kShaderSplatVertex, kShaderSplatFragment);
}

void GaussianSplattingPass::release_pipelines() {
    release_compute_shader(&mDrawInit);
    release_compute_shader(&mKeys);
    release_compute_shader(&mDispatchArguments);
    release_compute_shader(&mViewData);
    release_graphics_pipeline(&mSplats);
}

void GaussianSplattingPass::shutdown() {
    release_pipelines();
    mRadixSort.shutdown();
}

bool GaussianSplattingPass::execute(RenderingScene& scene, GlobalRenderResources& globals, TransientPool& pool,
                                    CommandBuffer* commandBuffer, uint32_t width, uint32_t height, RenderTexture* color,
                                    RenderTexture* depth) {
    GaussianSplatScene& splats = scene.splats();
    const uint32_t n = splats.splat_count();
    // With no splats nothing is recorded, not even the clear, and no missing-buffer report is
    // made.
    if (n == 0) return false;

    // One 32-bit index and one 32-bit key per splat.
    TransientResource indices = pool.acquire_buffer(n * 4, 4, EBufferFlags::None, EBufferUsage::DeviceLocal);
    TransientResource keys = pool.acquire_buffer(n * 4, 4, EBufferFlags::None, EBufferUsage::DeviceLocal);
    TransientResource drawRecord =
        pool.acquire_buffer(kDrawRecordBytes, 4, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
    // Acquired later but declared here, so finish can release them at whatever point the pass
    // stops.
    TransientResource dispatchArguments;
    TransientResource viewData;
    // A frame without the scene's splats is not the scene's frame.
    const auto finish = [&](bool drawn) {
        if (!drawn) cmdb_report_missing(commandBuffer, "the Gaussian splatting pass's buffers");
        for (TransientResource* resource : {&viewData, &indices, &keys, &drawRecord, &dispatchArguments}) pool.release(*resource);
        return drawn;
    };
    if (indices.empty() || keys.empty() || drawRecord.empty()) return finish(false);

    ConstantBuffer* constants = globals.global_constants();
    GraphicsBuffer* cameras = scene.cameras().camera_buffer();
    uint8_t push[kPassPushConstantBytes] = {};
    // The splat count leads the push block, and the padding and the rest of the zeroed block stay
    // zero.
    const gpu::SplatConstants splatConstants = {n, {0, 0, 0}};
    std::memcpy(push, &splatConstants, sizeof(splatConstants));

    cmdb_set_compute_shader_buffer(commandBuffer, mDrawInit, "_IndirectBufferRW", drawRecord.buffer());
    // Writes the initial draw record, and the barrier orders it before the key shader updates it.
    cmdb_dispatch(commandBuffer, mDrawInit, 1, 1, 1, true);
    cmdb_buffer_barrier(commandBuffer, drawRecord.buffer());

    cmdb_set_compute_shader_push_constants(commandBuffer, mKeys, push, sizeof push);
    cmdb_set_compute_shader_cbuffer(commandBuffer, mKeys, "_GlobalCB", constants);
    cmdb_set_compute_shader_buffer(commandBuffer, mKeys, "_CameraBuffer", cameras);
    cmdb_set_compute_shader_buffer(commandBuffer, mKeys, "_SplatDataBuffer", splats.splat_buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mKeys, "_SplatDistanceBufferRW", keys.buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mKeys, "_SplatIndexBufferRW", indices.buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mKeys, "_IndirectBufferRW", drawRecord.buffer());
    // One thread per splat in groups of kSplatKeyGroupSize, writing each splat's key and index and
    // updating the draw record.
    cmdb_dispatch(commandBuffer, mKeys, dispatch_groups(mKeys, n, gpu::kSplatKeyGroupSize), 1, 1, true);
    cmdb_buffer_barrier(commandBuffer, keys.buffer());
    cmdb_buffer_barrier(commandBuffer, indices.buffer());
    cmdb_buffer_barrier(commandBuffer, drawRecord.buffer());

    // Sorts the keys with the indices carried along, which leaves the indices in drawing order.
    mRadixSort.sort(pool, n, commandBuffer, keys.buffer(), indices.buffer());
    // The keys are not read after the sort, so they go back to the pool before the next acquires.
    pool.release(keys);

    dispatchArguments = pool.acquire_buffer(kDispatchArgumentBytes, 4, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
    if (dispatchArguments.empty()) return finish(false);
    // The dispatch arguments are derived on the GPU from the draw record, so the view-data pass is
    // sized without reading a count back.
    cmdb_set_compute_shader_buffer(commandBuffer, mDispatchArguments, "_IndirectBuffer", drawRecord.buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mDispatchArguments, "_IndirectBufferRW", dispatchArguments.buffer());
    cmdb_dispatch(commandBuffer, mDispatchArguments, 1, 1, 1, true);
    cmdb_buffer_barrier(commandBuffer, dispatchArguments.buffer());

    viewData = pool.acquire_buffer(n * uint32_t(sizeof(gpu::SplatViewData)), sizeof(gpu::SplatViewData), EBufferFlags::None,
                                   EBufferUsage::DeviceLocal);
    if (viewData.empty()) return finish(false);
    cmdb_set_compute_shader_cbuffer(commandBuffer, mViewData, "_GlobalCB", constants);
    cmdb_set_compute_shader_push_constants(commandBuffer, mViewData, push, sizeof push);
    cmdb_set_compute_shader_buffer(commandBuffer, mViewData, "_CameraBuffer", cameras);
    cmdb_set_compute_shader_buffer(commandBuffer, mViewData, "_SplatDataBuffer", splats.splat_buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mViewData, "_ChunkDataBuffer", splats.chunk_buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mViewData, "_SplatIndexBufferRW", indices.buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mViewData, "_SplatViewDataRW", viewData.buffer());
    cmdb_set_compute_shader_buffer(commandBuffer, mViewData, "_IndirectBufferRW", drawRecord.buffer());
    cmdb_dispatch_indirect(commandBuffer, mViewData, dispatchArguments.buffer(), 0, true);
    cmdb_buffer_barrier(commandBuffer, viewData.buffer());
    // The view-data shader binds the draw record under its writable name;
    // the draw reads the record next, so it is ordered after the shader too.
    cmdb_buffer_barrier(commandBuffer, drawRecord.buffer());

    const float4 transparent = {0.0f, 0.0f, 0.0f, 0.0f};
    // Transparent black has alpha 0, so the first splat at each pixel lands at full weight under
    // the 1 - dstAlpha factor.
    cmdb_clear_render_texture(commandBuffer, color, &transparent);
    cmdb_set_render_targets_2(commandBuffer, color, depth);
    cmdb_set_viewport(commandBuffer, 0, 0, width, height);
    cmdb_set_graphics_pipeline_cbuffer(commandBuffer, mSplats, "_GlobalCB", constants);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, mSplats, "_CameraBuffer", cameras, 0);
    cmdb_set_graphics_pipeline_buffer(commandBuffer, mSplats, "_SplatViewData", viewData.buffer(), 0);
    // The draw arguments come from the record the earlier shaders wrote, at offset 0.
    cmdb_draw_indirect(commandBuffer, mSplats, drawRecord.buffer(), 0, EPrimitiveTopology::Triangles, 0);
    cmdb_render_texture_barrier(commandBuffer, color);
    return finish(true);
}

// The sorter's refusal is checked first, then each of this pass's pipelines.
const char* GaussianSplattingPass::refusal() const { return first_refusal(mRadixSort.refusal(), mDrawInit, mKeys, mDispatchArguments, mViewData, mSplats); }

}  // namespace vorn
