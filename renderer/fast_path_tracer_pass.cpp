/*
 * Records the real-time path tracer's compute work into a caller's command buffer.
 * execute_indirect takes two indirect-argument buffers, a tile list and a per-tile CDF from the
 * transient pool. It resets the arguments, then runs classify_tiles, build_tile_cdf and
 * trace_indirect. trace_indirect alternates indirect dispatches with signal_next_pass, so the GPU
 * writes each following pass's arguments, and the two argument buffers swap roles after every
 * signal. execute_direct adds the analytic lights in one screen-sized dispatch, and
 * variance_heatmap overwrites the colour image with a heat map. Pipelines come from reload,
 * indexed by MSAA level, and each step binds its own resources before dispatching.
 */
#include "renderer/fast_path_tracer_pass.h"

#include <cstring>
#include <utility>

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/pass_pipelines.h"
#include "renderer/rendering_scene.h"
#include "renderer/transient_pool.h"
#include "shaders/shared/fast_path_tracer_shared.h"

namespace vorn {

namespace {

constexpr float4 kMarkerColour = {1.0f, 1.0f, 1.0f, 1.0f};

// Level 0 is the only single-sampled level, so any nonzero level selects the multisampled
// bindings.
bool multisampled(const FastPathTracerInputs& inputs) { return inputs.msaaLevel != 0; }
// Shifts level to sample count: levels 0, 1, 2 and 3 give 1, 2, 4 and 8.
uint32_t sample_count(const FastPathTracerInputs& inputs) { return 1u << inputs.msaaLevel; }

// A push block whose first word is the MSAA sample count.
struct SampleCountBlock {
    // Spans the whole push range and starts zeroed, so every word past the first reads as 0.
    uint32_t words[kPassPushConstantBytes / 4] = {};
    explicit SampleCountBlock(uint32_t first) { words[0] = first; }
};

void bind_texture(const FastPathTracerInputs& inputs, ComputeShader* pipeline, const char* name, RenderTexture* texture) {
    cmdb_set_compute_shader_render_texture(inputs.commandBuffer, pipeline, name, texture);
}

void bind_buffer(const FastPathTracerInputs& inputs, ComputeShader* pipeline, const char* name, GraphicsBuffer* buffer) {
    cmdb_set_compute_shader_buffer(inputs.commandBuffer, pipeline, name, buffer);
}

// The constants, the camera and the scene's meshlet records: the first
// bindings of the direct and indirect lighting.
void bind_scene(const FastPathTracerInputs& inputs, ComputeShader* pipeline) {
    // Dereferenced without a check: inputs.scene must be set by every caller.
    RenderingScene& scene = *inputs.scene;
    cmdb_set_compute_shader_cbuffer(inputs.commandBuffer, pipeline, "_GlobalCB", inputs.globals->global_constants());
    bind_buffer(inputs, pipeline, "_CameraBuffer", scene.cameras().camera_buffer());
    bind_buffer(inputs, pipeline, "_VertexBuffer", scene.vertex_buffer());
    bind_buffer(inputs, pipeline, "_MeshletBuffer", scene.meshlet_buffer());
    bind_buffer(inputs, pipeline, "_InstanceBuffer", scene.instance_buffer());
    bind_buffer(inputs, pipeline, "_EntityBuffer", scene.entity_buffer());
    bind_buffer(inputs, pipeline, "_MaterialBuffer", scene.material_buffer());
}

}  // namespace

FptSampleSplit fpt_sample_split(uint32_t samplesPerPixel) {
    // At least one pass, at most kFptMaxPasses. If kFptMaxPasses were 4, 3 samples would give 3
    // passes and 10 would give 4.
    const uint32_t passes = samplesPerPixel == 0 ? 1 : (samplesPerPixel < gpu::kFptMaxPasses ? samplesPerPixel : gpu::kFptMaxPasses);
    // Rounds up, so the dispatches may take more samples than asked for. With 10 samples over 4
    // passes this gives 3 per dispatch, 12 in all, and 0 samples gives (0 + 0) / 1 = 0.
    const uint32_t perDispatch = (samplesPerPixel + passes - 1) / passes;
    // Lifts the 0 from an empty sample count to 1, so every dispatch takes at least one sample.
    return {passes, perDispatch > 0 ? perDispatch : 1};
}

// Always succeeds: a pipeline the device could not build is reported through refusal, not here.
bool FastPathTracerPass::init(GraphicsDevice* device) {
    mDevice = device;
    reload();
    return true;
}

void FastPathTracerPass::release_pipelines() {
    for (ComputeShader*& pipeline : mDirect) release_compute_shader(&pipeline);
    for (auto& pair : mIndirect)
        for (ComputeShader*& pipeline : pair) release_compute_shader(&pipeline);
    release_compute_shader(&mArguments);
    release_compute_shader(&mClassify);
    release_compute_shader(&mClassifyMultisampled);
    for (ComputeShader*& pipeline : mTileCdf) release_compute_shader(&pipeline);
    release_compute_shader(&mSignal);
    release_compute_shader(&mHeatmap);
}

void FastPathTracerPass::reload() {
    // Releasing first lets reload run again at any time without leaking the previous pipelines.
    release_pipelines();
    const ShaderLibrary* library = pass_shader_library();
    for (uint32_t level = 0; level < kFptMsaaLevels; ++level)
        mDirect[level] = create_pass_compute_shader(mDevice, library, kShaderFptDirect[level]);
    for (uint32_t level = 0; level < kFptMsaaLevels; ++level) {
        // Index 0 is the with-lights variant and 1 the without-lights variant, the order
        // indirect_pipeline reads.
        mIndirect[level][0] = create_pass_compute_shader(mDevice, library, kShaderFptIndirectWithLights[level]);
        mIndirect[level][1] = create_pass_compute_shader(mDevice, library, kShaderFptIndirectWithoutLights[level]);
    }
    mArguments = create_pass_compute_shader(mDevice, library, kShaderFptArguments);
    mClassify = create_pass_compute_shader(mDevice, library, kShaderFptClassify);
    mClassifyMultisampled = create_pass_compute_shader(mDevice, library, kShaderFptClassifyMultisampled);
    for (uint32_t level = 0; level < kFptMsaaLevels; ++level)
        mTileCdf[level] = create_pass_compute_shader(mDevice, library, kShaderFptTileCdf[level]);
    mSignal = create_pass_compute_shader(mDevice, library, kShaderFptSignal);
    mHeatmap = create_pass_compute_shader(mDevice, library, kShaderFptHeatmap);
}

void FastPathTracerPass::classify_tiles(const FastPathTracerInputs& inputs, GraphicsBuffer* arguments, GraphicsBuffer* tiles) {
    // Classification exists in only two variants, single-sampled and multisampled, rather than one
    // per MSAA level.
    ComputeShader* pipeline = classify_pipeline(multisampled(inputs));
    // The step writes the arguments of the dispatches after it, whose groups
    // stop at the device's count.
    const PushBlock push = push_block(gpu::FptClassifyConstants{sample_count(inputs), get_device_limits(mDevice).maxComputeWorkGroupCount[0]});
    cmdb_set_compute_shader_push_constants(inputs.commandBuffer, pipeline, push.words, sizeof push.words);
    cmdb_set_compute_shader_cbuffer(inputs.commandBuffer, pipeline, "_GlobalCB", inputs.globals->global_constants());
    bind_buffer(inputs, pipeline, "_CameraBuffer", inputs.scene->cameras().camera_buffer());
    // The binding name must match the variant chosen above, since each variant declares only its
    // own texture.
    bind_texture(inputs, pipeline, multisampled(inputs) ? "_VBufferTextureMS" : "_VBufferTexture", inputs.visibility);
    bind_buffer(inputs, pipeline, "_IndirectDispatchArgsRW", arguments);
    bind_buffer(inputs, pipeline, "_TileBufferRW", tiles);
    // Covers the whole image with pass_groups per side. The dispatches after it are indirect and
    // sized by what this step writes.
    cmdb_dispatch(inputs.commandBuffer, pipeline, pass_groups(inputs.width), pass_groups(inputs.height), 1, true);
    // build_tile_cdf's indirect dispatch reads these arguments, so the writes must land first.
    cmdb_buffer_barrier(inputs.commandBuffer, arguments);
    // The step also lists the tiles, and a barrier covers only its buffer.
    cmdb_buffer_barrier(inputs.commandBuffer, tiles);
}

void FastPathTracerPass::build_tile_cdf(const FastPathTracerInputs& inputs, GraphicsBuffer* arguments, GraphicsBuffer* tiles,
                                        GraphicsBuffer* tileCdf) {
    // An unknown level asserts and returns before recording. indirect_pipeline and direct_pipeline
    // also return null for it, so nothing else is dispatched at that level.
    if (inputs.msaaLevel >= kFptMsaaLevels) {
        VORN_ASSERT_FAIL("Unsupported sample rate for the tile CDF build.");
        return;
    }
    ComputeShader* pipeline = mTileCdf[inputs.msaaLevel];
    // Here the first push word is the tile row length, not a sample count: (1920 + 7) / 8 = 240
    // for a 1920-pixel width.
    const SampleCountBlock push(fpt_tiles_per_row(inputs.width));
    cmdb_set_compute_shader_push_constants(inputs.commandBuffer, pipeline, push.words, sizeof push.words);
    cmdb_set_compute_shader_cbuffer(inputs.commandBuffer, pipeline, "_GlobalCB", inputs.globals->global_constants());
    // Multisampled levels read coverage and multisampled depth in place of the visibility texture.
    if (multisampled(inputs)) {
        bind_texture(inputs, pipeline, "_GBuffer0TextureMS", inputs.gbuffer0);
        bind_texture(inputs, pipeline, "_CoverageTexture", inputs.coverage);
        bind_texture(inputs, pipeline, "_DepthTextureMS", inputs.depthMS);
    } else {
        bind_texture(inputs, pipeline, "_VBufferTexture", inputs.visibility);
        bind_texture(inputs, pipeline, "_GBuffer0Texture", inputs.gbuffer0);
        bind_texture(inputs, pipeline, "_DepthTexture", inputs.depth);
    }
    RenderingScene& scene = *inputs.scene;
    bind_buffer(inputs, pipeline, "_CameraBuffer", scene.cameras().camera_buffer());
    bind_buffer(inputs, pipeline, "_EnvMapDataBuffer", scene.lights().env_light_buffer());
    bind_buffer(inputs, pipeline, "_EnvMapCDFBuffer", scene.textures().cdf_buffer());
    bind_buffer(inputs, pipeline, "_TileBuffer", tiles);
    bind_buffer(inputs, pipeline, "_TileCDFBufferRW", tileCdf);
    bind_buffer(inputs, pipeline, "_IndirectDispatchArgs", arguments);
    // Uses the first argument record, at offset 0, which classify_tiles wrote.
    cmdb_dispatch_indirect(inputs.commandBuffer, pipeline, arguments, 0, true);
    cmdb_buffer_barrier(inputs.commandBuffer, tileCdf);
}

void FastPathTracerPass::bind_common(const FastPathTracerInputs& inputs, ComputeShader* pipeline) {
    CommandBuffer* cb = inputs.commandBuffer;
    RenderingScene& scene = *inputs.scene;
    GlobalRenderResources& globals = *inputs.globals;
    TextureManager& textures = scene.textures();
    bind_scene(inputs, pipeline);
    // Bound only when the scene has lights. execute_indirect picks the without-lights variant in
    // that case.
    if (!scene.lights().lights().empty()) bind_buffer(inputs, pipeline, "_LightBuffer", scene.lights().light_buffer());
    bind_buffer(inputs, pipeline, "_EnvMapDataBuffer", scene.lights().env_light_buffer());
    cmdb_set_compute_shader_rtas(cb, pipeline, "_RTAS", scene.tlas());
    cmdb_set_compute_shader_bindless_textures(cb, pipeline, "_BindlessTextures2D", textures.textures2d(), textures.texture2d_count());
    cmdb_set_compute_shader_bindless_textures(cb, pipeline, "_BindlessTexturesCube", textures.cubes(), textures.cube_count());
    bind_buffer(inputs, pipeline, "_EnvMapCDFBuffer", textures.cdf_buffer());
    cmdb_set_compute_shader_bindless_samplers(cb, pipeline, "_BindlessSamplers", textures.samplers(), textures.sampler_count());
    LDBN& ldbn = globals.ldbn();
    bind_buffer(inputs, pipeline, "_Rank1Buffer", ldbn.get_rank1_buffer());
    // The scrambling keys are chosen by the requested samples per pixel, not by the per-dispatch
    // count of the split.
    bind_buffer(inputs, pipeline, "_ScramblingKeyBuffer", ldbn.get_scrambling_key_buffer(inputs.samplesPerPixel));
    bind_buffer(inputs, pipeline, "_LDBNOffsetBuffer", ldbn.get_offset_buffer());
    cmdb_set_compute_shader_texture(cb, pipeline, "_FGDTexture", globals.fgd_texture());
    cmdb_set_compute_shader_sampler(cb, pipeline, "_FGDSampler", globals.fgd_sampler());
    if (multisampled(inputs)) {
        bind_texture(inputs, pipeline, "_VBufferTextureMS", inputs.visibility);
        bind_texture(inputs, pipeline, "_GBuffer0TextureMS", inputs.gbuffer0);
        bind_texture(inputs, pipeline, "_CoverageTexture", inputs.coverage);
    } else {
        bind_texture(inputs, pipeline, "_VBufferTexture", inputs.visibility);
        bind_texture(inputs, pipeline, "_GBuffer0Texture", inputs.gbuffer0);
    }
    // The colour image is read and written in place, so each pass accumulates onto the passes
    // before it.
    bind_texture(inputs, pipeline, "_ColorTextureRW", inputs.colour);
}

void FastPathTracerPass::signal_next_pass(const FastPathTracerInputs& inputs, const void* pushConstants, GraphicsBuffer* tiles,
                                          GraphicsBuffer* current, GraphicsBuffer* next, uint32_t pass) {
    CommandBuffer* cb = inputs.commandBuffer;
    // Given the exact push block of the dispatch it follows, so the signal sees the same pass
    // index and tile offsets.
    cmdb_set_compute_shader_push_constants(cb, mSignal, pushConstants, kPassPushConstantBytes);
    cmdb_set_compute_shader_cbuffer(cb, mSignal, "_GlobalCB", inputs.globals->global_constants());
    bind_buffer(inputs, mSignal, "_CameraBuffer", inputs.scene->cameras().camera_buffer());
    bind_texture(inputs, mSignal, "_SignalBuffer", inputs.colour);
    bind_texture(inputs, mSignal, "_DepthTexture", inputs.depth);
    bind_buffer(inputs, mSignal, "_TileBuffeRW", tiles);
    bind_buffer(inputs, mSignal, "_IndirectDispatchArgsRW", next);
    bind_buffer(inputs, mSignal, "_IndirectDispatchArgs", current);
    // Runs over record pass of current, the record the indirect dispatch just used. Pass 1, for
    // example, reads one kFptArgumentRecordBytes into the buffer, and next receives the arguments
    // for the following pass.
    cmdb_dispatch_indirect(cb, mSignal, current, uint64_t(pass) * gpu::kFptArgumentRecordBytes, true);
    cmdb_buffer_barrier(cb, next);
    // The step also writes the next tile list, and the next dispatch writes
    // the colour image it read.
    cmdb_buffer_barrier(cb, tiles);
    cmdb_render_texture_barrier(cb, inputs.colour);
}

void FastPathTracerPass::execute_indirect(const FastPathTracerInputs& inputs) {
    CommandBuffer* cb = inputs.commandBuffer;
    TransientPool& pool = *inputs.pool;
    cmdb_begin_marker(cb, "FPT Indirect Lighting", &kMarkerColour);
    // One 8 x 8 tile per pixel block, rounded up: 1920x1080 gives 240 x 135 = 32,400 tiles.
    const uint32_t tiles = fpt_tile_count(inputs.width, inputs.height);
    // Two equal argument buffers that trace_indirect alternates between as current and next.
    TransientResource argumentsA =
        pool.acquire_buffer(gpu::kFptArgumentBufferBytes, gpu::kFptArgumentRecordBytes, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
    TransientResource argumentsB =
        pool.acquire_buffer(gpu::kFptArgumentBufferBytes, gpu::kFptArgumentRecordBytes, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
    TransientResource tileList = pool.acquire_buffer(tiles * gpu::kFptTileListBytesPerTile, 4, EBufferFlags::None, EBufferUsage::DeviceLocal);

    bind_buffer(inputs, mArguments, "_IndirectDispatchArgs0RW", argumentsA.buffer());
    bind_buffer(inputs, mArguments, "_IndirectDispatchArgs1RW", argumentsB.buffer());
    // A single group resets both argument buffers before classify_tiles writes into A.
    cmdb_dispatch(cb, mArguments, 1, 1, 1, true);
    cmdb_buffer_barrier(cb, argumentsA.buffer());
    // Both sets of arguments were reset.
    cmdb_buffer_barrier(cb, argumentsB.buffer());

    // A holds the first pass's arguments, so it starts as current in trace_indirect.
    classify_tiles(inputs, argumentsA.buffer(), tileList.buffer());

    const FptSampleSplit split = fpt_sample_split(inputs.samplesPerPixel);
    // An empty light list selects the variant built without the light buffer, matching
    // bind_common's skipped binding.
    const bool withLights = !inputs.scene->lights().lights().empty();
    ComputeShader* indirect = indirect_pipeline(inputs.msaaLevel, withLights);

    TransientResource tileCdf = pool.acquire_buffer(tiles * gpu::kFptTileCdfBytes, 2, EBufferFlags::None, EBufferUsage::DeviceLocal);
    build_tile_cdf(inputs, argumentsA.buffer(), tileList.buffer(), tileCdf.buffer());

    // A sample count without variants (reported by the tile CDF build)
    // records nothing against a missing pipeline.
    if (indirect != nullptr) trace_indirect(inputs, indirect, split, argumentsA.buffer(), argumentsB.buffer(), tileList.buffer(),
                                            tileCdf.buffer());

    // The transient buffers go back to the pool once their commands are recorded.
    pool.release(argumentsA);
    pool.release(argumentsB);
    pool.release(tileList);
    pool.release(tileCdf);
    cmdb_end_marker(cb);
}

void FastPathTracerPass::trace_indirect(const FastPathTracerInputs& inputs, ComputeShader* indirect, FptSampleSplit split,
                                        GraphicsBuffer* argumentsA, GraphicsBuffer* argumentsB, GraphicsBuffer* tileList,
                                        GraphicsBuffer* tileCdf) {
    CommandBuffer* cb = inputs.commandBuffer;
    const uint32_t tiles = fpt_tile_count(inputs.width, inputs.height);
    bind_common(inputs, indirect);
    bind_buffer(inputs, indirect, "_TileBuffer", tileList);
    bind_buffer(inputs, indirect, "_EnvMapTileCDFBuffer", tileCdf);
    bind_buffer(inputs, indirect, "_IndirectDispatchArgs0", argumentsA);
    bind_buffer(inputs, indirect, "_IndirectDispatchArgs1", argumentsB);

    // current and next swap after every signal, so pass 0 dispatches from A, pass 1 from B and
    // pass 2 from A again.
    GraphicsBuffer* current = argumentsA;
    GraphicsBuffer* next = argumentsB;
    // The two tile offsets swap along with the buffers: pass 0 gets (0, tiles) and pass 1 gets
    // (tiles, 0), 32,400 at 1920x1080.
    uint32_t firstOffset = 0;
    uint32_t secondOffset = tiles;
    for (uint32_t pass = 0; pass < split.passes; ++pass) {
        gpu::FptPassConstants constants = {pass,         firstOffset,          fpt_tiles_per_row(inputs.width), split.samplesPerDispatch,
                                           secondOffset, sample_count(inputs), get_device_limits(mDevice).maxComputeWorkGroupCount[0],
                                           split.passes};
        // Zeroed to the full push range, with the static_assert stopping constants that outgrow it
        // at compile time.
        uint32_t push[kPassPushConstantBytes / 4] = {};
        static_assert(sizeof(constants) <= sizeof(push));
        std::memcpy(push, &constants, sizeof constants);
        cmdb_set_compute_shader_push_constants(cb, indirect, push, sizeof push);
        // The bindings stay: only the push constants change between passes.
        cmdb_dispatch_indirect(cb, indirect, current, uint64_t(pass) * gpu::kFptArgumentRecordBytes, false);
        // The signal step and the next dispatch read the colour this dispatch wrote.
        cmdb_render_texture_barrier(cb, inputs.colour);
        // The last pass has no signal, because no further arguments are needed.
        if (pass + 1 < split.passes) {
            // The signal rewrites the tile lists the dispatch read.
            cmdb_buffer_barrier(cb, tileList);
            signal_next_pass(inputs, push, tileList, current, next, pass);
            std::swap(current, next);
            std::swap(firstOffset, secondOffset);
        }
    }
}

void FastPathTracerPass::execute_direct(const FastPathTracerInputs& inputs) {
    CommandBuffer* cb = inputs.commandBuffer;
    ComputeShader* pipeline = direct_pipeline(inputs.msaaLevel);
    // Checked after the lookup because direct_pipeline already returns null here. Returning before
    // begin_marker keeps the markers balanced.
    if (inputs.msaaLevel >= kFptMsaaLevels) return;  // no variant; the indirect part reported it
    cmdb_begin_marker(cb, "FPT Direct Lighting", &kMarkerColour);
    // Unlike build_tile_cdf, the first word here is the MSAA sample count.
    const SampleCountBlock push(sample_count(inputs));
    cmdb_set_compute_shader_push_constants(cb, pipeline, push.words, sizeof push.words);
    RenderingScene& scene = *inputs.scene;
    GlobalRenderResources& globals = *inputs.globals;
    TextureManager& textures = scene.textures();
    bind_scene(inputs, pipeline);
    // Bound even when the scene has no lights, unlike bind_common.
    bind_buffer(inputs, pipeline, "_LightBuffer", scene.lights().light_buffer());
    cmdb_set_compute_shader_rtas(cb, pipeline, "_RTAS", scene.tlas());
    // The surface is shaded as the forward pass shades it: with its
    // textures and the FGD table's diffuse weight.
    cmdb_set_compute_shader_bindless_textures(cb, pipeline, "_BindlessTextures2D", textures.textures2d(), textures.texture2d_count());
    cmdb_set_compute_shader_bindless_samplers(cb, pipeline, "_BindlessSamplers", textures.samplers(), textures.sampler_count());
    cmdb_set_compute_shader_texture(cb, pipeline, "_FGDTexture", globals.fgd_texture());
    cmdb_set_compute_shader_sampler(cb, pipeline, "_FGDSampler", globals.fgd_sampler());
    if (multisampled(inputs)) {
        bind_texture(inputs, pipeline, "_VBufferTextureMS", inputs.visibility);
        bind_texture(inputs, pipeline, "_GBuffer0TextureMS", inputs.gbuffer0);
        bind_texture(inputs, pipeline, "_GBuffer1TextureMS", inputs.gbuffer1);
        bind_texture(inputs, pipeline, "_CoverageTexture", inputs.coverage);
    } else {
        bind_texture(inputs, pipeline, "_VBufferTexture", inputs.visibility);
        bind_texture(inputs, pipeline, "_GBuffer0Texture", inputs.gbuffer0);
        bind_texture(inputs, pipeline, "_GBuffer1Texture", inputs.gbuffer1);
    }
    bind_texture(inputs, pipeline, "_ColorTextureRW", inputs.colour);
    // A direct dispatch over the whole image, not the adaptive tiles.
    cmdb_dispatch(cb, pipeline, pass_groups(inputs.width), pass_groups(inputs.height), 1, true);
    cmdb_render_texture_barrier(cb, inputs.colour);
    cmdb_end_marker(cb);
}

void FastPathTracerPass::variance_heatmap(const FastPathTracerInputs& inputs) {
    CommandBuffer* cb = inputs.commandBuffer;
    cmdb_begin_marker(cb, "FPT Variance Heatmap", &kMarkerColour);
    // A single-sampled, shader-writable texture taken from the pool for the map, whose result is
    // copied over the colour image.
    TransientResource heatmap =
        inputs.pool->acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, true, EFormat::RG11B10_Float, 1);
    cmdb_set_compute_shader_cbuffer(cb, mHeatmap, "_GlobalCB", inputs.globals->global_constants());
    bind_buffer(inputs, mHeatmap, "_CameraBuffer", inputs.scene->cameras().camera_buffer());
    bind_texture(inputs, mHeatmap, "_SignalBuffer", inputs.colour);
    bind_texture(inputs, mHeatmap, "_DepthTexture", inputs.depth);
    bind_texture(inputs, mHeatmap, "_HeatMapTextureRW", heatmap.texture());
    cmdb_dispatch(cb, mHeatmap, pass_groups(inputs.width), pass_groups(inputs.height), 1, true);
    // The compute writes must be visible before the copy reads the heat map.
    cmdb_render_texture_barrier(cb, heatmap.texture());
    cmdb_copy_texture(cb, heatmap.texture(), inputs.colour);
    inputs.pool->release(heatmap);
    cmdb_end_marker(cb);
}

// Returns the first reason any pipeline, including every MSAA variant in the arrays, cannot run,
// or null when all can.
const char* FastPathTracerPass::refusal() const { return first_refusal(mArguments, mClassify, mClassifyMultisampled, mTileCdf, mIndirect, mDirect, mSignal, mHeatmap); }

}  // namespace vorn
