/*
 * Records one camera's frame of the rendering scene into the target. render() first checks the
 * camera, the render mode and what the device refuses, then runs one of four mode paths: forward,
 * fast path tracer, reference path tracer or debug view. Each path takes its intermediate images
 * from the transient pool, runs its passes in a fixed order, composites splats or the light field,
 * post-processes into the target and gives every image back before returning. The frame goes into
 * the frame's single command buffer, which render() closes, submits and waits for; only the
 * denoiser submits mid-frame, splitting the recording in two. prepare() runs the same path with
 * profiling off and resets the recording unsubmitted, so the pool only makes the images a frame
 * needs. Reported refusals and missing MSAA sample counts are kept as members so each is logged
 * once, not every frame.
 */
#include "renderer/render_pipeline.h"

#include <cstdio>
#include <initializer_list>

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/rendering_profiler.h"
#include "renderer/rendering_scene.h"
#include "shaders/shared/fast_path_tracer_shared.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Renderer";

// The linear colour of the frame before post-processing, and the image the
// splats and the light field are drawn into.
constexpr EFormat kColorFormat = EFormat::RG11B10_Float;
// The splatting pass is initialised with this format, and render_splats_and_light_field acquires
// its light-field image in it.
constexpr EFormat kLightFieldFormat = EFormat::RGBA16_Float;
// Zero colour with zero alpha, so a cleared pixel adds nothing wherever the composite weighs it.
constexpr float4 kTransparentBlack = {0.0f, 0.0f, 0.0f, 0.0f};

// Profiler calls for a frame that may run without one.
void begin_gpu(const FrameContext& frame, EGPUScope scope) {
    // prepare() records with a copy whose profiler is null, so these wrappers turn every scope
    // marker into a no-op there.
    if (frame.profiler != nullptr) frame.profiler->begin_gpu_scope(frame.commandBuffer, scope);
}
void end_gpu(const FrameContext& frame, EGPUScope scope) {
    if (frame.profiler != nullptr) frame.profiler->end_gpu_scope(frame.commandBuffer, scope);
}
void begin_cpu(const FrameContext& frame, ECPUScope scope) {
    if (frame.profiler != nullptr) frame.profiler->begin_cpu_scope(scope);
}
void end_cpu(const FrameContext& frame, ECPUScope scope) {
    if (frame.profiler != nullptr) frame.profiler->end_cpu_scope(scope);
}

// Whether every multisampled image of a camera's MSAA was made. When the
// pool could not make one (memory), none of them is kept and the frame is
// not drawn (a frame without the anti-aliasing its camera asks for is not
// its frame): the recording goes on single-sampled binding nothing missing,
// and is then refused, naming the images.
bool msaa_images_made(TransientPool& pool, CommandBuffer* commandBuffer, uint32_t level,
                      std::initializer_list<TransientResource*> images) {
    // A single empty image fails the whole set; once made is false, the remaining images are no
    // longer checked.
    bool made = true;
    for (const TransientResource* image : images) made = made && !image->empty();
    if (made) return true;
    char what[64];
    // The level is turned back into its count for the message: level 2, for example, reads "with 4
    // samples". snprintf truncates to the 64-byte buffer.
    std::snprintf(what, sizeof what, "the camera's images of MSAA with %u samples", msaa_sample_count(level));
    cmdb_report_missing(commandBuffer, what);
    // Every image of the set goes back, the ones that were made as well, so the caller can
    // continue at level 0 with no multisampled image left bound.
    for (TransientResource* image : images) pool.release(*image);
    return false;
}

}  // namespace

// Worked case: anti-aliasing 4 gives level 2, which is 4 samples, so bit 4 of the device's
// msaaSampleCounts mask must be set. Level 0 returns without consulting the device.
uint32_t RenderPipeline::msaa_level_for(const GPUCamera& camera) {
    const uint32_t level = msaa_level(camera.get_anti_aliasing());
    const uint32_t samples = msaa_sample_count(level);
    if (level == 0 || (get_device_limits(mDevice).msaaSampleCounts & samples) != 0) return level;
    // Asked of a device that has no images of the count: single-sampled,
    // said once per count rather than every frame.
    if ((mMsaaCountsWarned & samples) == 0) {
        // The counts 2, 4 and 8 are distinct bits, so the mask remembers each count separately and
        // each is warned about once for the pipeline's lifetime.
        mMsaaCountsWarned |= samples;
        VORN_LOG_WARNING(kTag, "MSAA with %u samples is not available on this device; cameras asking for it render single-sampled.",
                         samples);
    }
    return 0;
}

// Only 3, 4 and 5 inclusive; 0 to 2 and anything above 5 render single-sampled.
bool is_msaa_mode(uint32_t antiAliasing) { return antiAliasing >= 3 && antiAliasing <= 5; }

// 3 maps to 1, 4 to 2, 5 to 3; every other value maps to 0.
uint32_t msaa_level(uint32_t antiAliasing) { return is_msaa_mode(antiAliasing) ? antiAliasing - 2 : 0; }

// Level 1 gives 2, 2 gives 4, 3 gives 8; level 0 or any out-of-range level gives 1. The range test
// keeps the shift within 1 to 3.
uint32_t msaa_sample_count(uint32_t level) { return level >= 1 && level <= 3 ? 1u << level : 1u; }

// Each pass only receives the allocator here; init() must run before any frame is recorded.
RenderPipeline::RenderPipeline(Allocator* allocator)
    : AllocatorAware(allocator),
      mBatch(allocator),
      mSky(allocator),
      mForward(allocator),
      mVisibility(allocator),
      mFastPathTracer(allocator),
      mReferencePathTracer(allocator),
      mDebugView(allocator),
      mSplatting(allocator),
      mPostProcess(allocator),
      mLightFieldTrace(allocator),
      mComposite(allocator),
      mDenoiser(allocator) {}

// The passes are initialised here in order, and init returns true whatever they made. What they
// could not make is asked for later through mode_refusal and missing_object. mReportedRefusal is
// cleared so the first refusal after init is logged.
bool RenderPipeline::init(const RenderPipelineDesc& desc, const char* resourcesDirectory) {
    mDevice = desc.device;
    mGlobals = desc.globals;
    mReportedRefusal = nullptr;
    mWidth = desc.width;
    mHeight = desc.height;
    mBatch.init(mDevice);
    // The sky draws into the linear colour image; the debug view and post-process instead write
    // the output target, so they take desc.colorFormat.
    mSky.init(mDevice, kColorFormat, EFormat::D32_Float);
    mForward.init(mDevice);
    mVisibility.init(mDevice);
    mFastPathTracer.init(mDevice);
    mReferencePathTracer.init(mDevice);
    mDebugView.init(mDevice, desc.colorFormat, EFormat::D32_Float);
    mSplatting.init(mDevice, kLightFieldFormat, EFormat::D32_Float);
    mPostProcess.init(mDevice, resourcesDirectory, desc.colorFormat);
    mLightFieldTrace.init(mDevice);
    mComposite.init(mDevice);
    // Without a denoiser the path tracers' frames stay noisy; nothing else
    // depends on it.
    mDenoiser.init(mDevice, mWidth, mHeight);
    // Must run after mWidth and mHeight are stored, because it sizes the tables from them.
    check_tile_tables();
    return true;
}

// The product is taken in 64 bits so a large viewport cannot wrap the byte count before it is
// compared with the device's single-binding range.
void RenderPipeline::check_tile_tables() {
    // Bound whole for every dispatch that reads them: a viewport whose
    // tables one binding cannot cover would leave tiles without one.
    const uint64_t bytes = uint64_t(fpt_tile_count(mWidth, mHeight)) * gpu::kFptTileCdfBytes;
    const uint32_t range = get_device_limits(mDevice).maxStorageBufferRange;
    // Cleared first, so that a resize back to a size that fits drops an earlier refusal;
    // mode_refusal treats an empty string as no refusal.
    mTileTableRefusal[0] = '\0';
    if (bytes > range)
        std::snprintf(mTileTableRefusal, sizeof mTileTableRefusal,
                      "The fast path tracer's tile tables for a %ux%u viewport take %llu bytes, more than one storage binding of the "
                      "device covers (%u)",
                      mWidth, mHeight, (unsigned long long)bytes, range);
}

// The denoiser goes first; the other passes follow in init's order.
void RenderPipeline::shutdown() {
    mDenoiser.shutdown();
    mBatch.shutdown();
    mSky.shutdown();
    mForward.shutdown();
    mVisibility.shutdown();
    mFastPathTracer.shutdown();
    mReferencePathTracer.shutdown();
    mDebugView.shutdown();
    mSplatting.shutdown();
    mPostProcess.shutdown();
    mLightFieldTrace.shutdown();
    mComposite.shutdown();
}

// Order matches init, with the denoiser last.
void RenderPipeline::reload() {
    mBatch.reload();
    mSky.reload();
    mForward.reload();
    mVisibility.reload();
    mFastPathTracer.reload();
    mReferencePathTracer.reload();
    mDebugView.reload();
    mSplatting.reload();
    mPostProcess.reload();
    mLightFieldTrace.reload();
    mComposite.reload();
    mDenoiser.reload();
}

// Only the size is stored and the tile tables rechecked; no pass or denoiser is reinitialised
// here. A camera larger than the new size is refused by render() and prepare().
void RenderPipeline::resize(uint32_t width, uint32_t height) {
    mWidth = width;
    mHeight = height;
    check_tile_tables();
}

bool RenderPipeline::upload_post_process_textures(CommandQueue* queue, CommandBuffer* commandBuffer) {
    return mPostProcess.upload_smaa_textures(queue, commandBuffer);
}

const char* RenderPipeline::missing_object() const {
    // The post-process pass's missing object is named first; the light-field trace is asked only
    // when the post-process pass reports none.
    if (const char* missing = mPostProcess.missing_object()) return missing;
    return mLightFieldTrace.missing_object();
}

// Fills the per-frame constants from the scene's counts, the frame's settings and the pipeline's
// viewport, not the camera's size.
gpu::GlobalConstants RenderPipeline::global_constants(const FrameContext& frame) const {
    RenderingScene& scene = *frame.scene;
    gpu::GlobalConstants constants = {};
    // The main camera sits after the scene cameras in the camera buffer.
    constants.cameraSlot = frame.cameraIndex == kMainCamera ? scene.cameras().scene_camera_count() : frame.cameraIndex;
    constants.lightCount = scene.lights().lights().size();
    constants.entityCount = scene.entities().size();
    constants.instanceCount = scene.instances().size();
    constants.globalFlags = frame.settings.globalFlags;
    constants.debugView = frame.settings.debugView;
    constants.envMapIndex = frame.settings.envMapIndex;
    // Size and reciprocal size: a 1920-wide viewport stores 1920 and 1/1920.
    constants.viewport = {float(mWidth), float(mHeight), 1.0f / float(mWidth), 1.0f / float(mHeight)};
    return constants;
}

void RenderPipeline::upload_global_constants(const FrameContext& frame) {
    frame.globals->upload_global_constants(frame.commandBuffer, global_constants(frame));
}

// Makes the same checks as render(), but answers true without logging for every frame render()
// would refuse, since only pool failures count here.
bool RenderPipeline::prepare(const FrameContext& frame, RenderTexture* target) {
    CameraManager& cameras = frame.scene->cameras();
    if (frame.cameraIndex != kMainCamera && frame.cameraIndex >= cameras.scene_camera_count()) return true;
    if (frame.settings.renderMode >= uint32_t(ERenderMode::Count)) return true;
    const GPUCamera& camera = cameras.get_camera(int32_t(frame.cameraIndex));
    if (camera.width > mWidth || camera.height > mHeight) return true;
    ERenderMode mode = ERenderMode(frame.settings.renderMode);
    if ((mode == ERenderMode::FastPathTracer || mode == ERenderMode::RefPathTracer) && frame.scene->instances().size() == 0)
        mode = ERenderMode::Forward;
    const char* what = nullptr;
    // Debug mode never consults the scene content; what is filled but not reported here.
    if (mode_refusal(mode) != nullptr || (mode != ERenderMode::Debug && content_refusal(*frame.scene, &what) != nullptr)) return true;
    FrameContext recording = frame;
    // A copy without a profiler, so no scope is recorded into a buffer that is thrown away.
    recording.profiler = nullptr;
    // The pool's failure count before recording; any creation that fails while recording raises it
    // and makes the result false.
    const uint32_t failed = frame.pool->failed_creations();
    // Makes denoise() return at once, so nothing is submitted from a recording that is only
    // discarded.
    mPreparing = true;
    // Starts from an empty recording, so the discarded one holds this frame's commands only.
    cmdb_reset(frame.commandBuffer);
    switch (mode) {
        case ERenderMode::Forward: render_forward(recording, target, camera); break;
        case ERenderMode::FastPathTracer: render_fast_path_tracer(recording, target, camera); break;
        case ERenderMode::RefPathTracer: render_reference_path_tracer(recording, target, camera); break;
        case ERenderMode::Debug: render_debug_view(recording, target, camera); break;
        default: break;
    }
    // Reset unsubmitted, the recording never ran: the layouts it noted go back.
    cmdb_reset(frame.commandBuffer);
    mPreparing = false;
    return frame.pool->failed_creations() == failed;
}

bool RenderPipeline::render(const FrameContext& frame, RenderTexture* target) {
    // Cleared on entry, so work_failed() describes only this call.
    mWorkFailed = false;
    CameraManager& cameras = frame.scene->cameras();
    if (frame.cameraIndex != kMainCamera && frame.cameraIndex >= cameras.scene_camera_count()) {
        VORN_LOG_ERROR(kTag, "Camera %d is not a camera of the scene, which has %u.", int32_t(frame.cameraIndex),
                       cameras.scene_camera_count());
        return false;
    }
    // A mode without passes would report a "ColorRT" it never drew.
    if (frame.settings.renderMode >= uint32_t(ERenderMode::Count)) {
        VORN_LOG_ERROR(kTag, "Render mode %u is not a render mode.", frame.settings.renderMode);
        return false;
    }
    // The main camera is looked up by index like a scene camera; the range check above admits it.
    const GPUCamera& camera = cameras.get_camera(int32_t(frame.cameraIndex));
    // Unlike the two checks above, a camera larger than the viewport is refused without a log
    // message.
    if (camera.width > mWidth || camera.height > mHeight) return false;
    // Without instances there is nothing to trace: the path tracers' modes
    // show the forward path's frame.
    ERenderMode mode = ERenderMode(frame.settings.renderMode);
    if ((mode == ERenderMode::FastPathTracer || mode == ERenderMode::RefPathTracer) && frame.scene->instances().size() == 0)
        mode = ERenderMode::Forward;
    // A frame drawn without a pipeline it needs is a wrong frame: none is
    // drawn. Start-up and loading refuse these first; a mode changed later
    // still meets this.
    const char* what = nullptr;
    const char* refusal = mode_refusal(mode);
    // The debug view draws no splats or light field, so its content is never checked.
    if (refusal == nullptr && mode != ERenderMode::Debug) refusal = content_refusal(*frame.scene, &what);
    if (refusal != nullptr) {
        // A repeated refusal is logged only when the reason pointer or the mode differs from the
        // last one reported; the strings are compared by pointer, not by text.
        if (refusal != mReportedRefusal || mode != mReportedMode) {
            if (what != nullptr)
                VORN_LOG_ERROR(kTag, "The scene's %s cannot be drawn on this device; no frame is drawn. %s.", what, refusal);
            else
                VORN_LOG_ERROR(kTag, "The render mode %s cannot run on this device; no frame is drawn. %s.", render_mode_name(mode), refusal);
        }
        mReportedRefusal = refusal;
        mReportedMode = mode;
        return false;
    }

    // Order matters: the buffer is reset after the CPU scope opens, and the constants are recorded
    // inside the GPU Render scope, before any pass that reads "_GlobalCB".
    begin_cpu(frame, ECPUScope::Render);
    cmdb_reset(frame.commandBuffer);
    begin_gpu(frame, EGPUScope::Render);
    upload_global_constants(frame);
    bool drawn = false;
    switch (mode) {
        case ERenderMode::Forward: drawn = render_forward(frame, target, camera); break;
        case ERenderMode::FastPathTracer: drawn = render_fast_path_tracer(frame, target, camera); break;
        case ERenderMode::RefPathTracer: drawn = render_reference_path_tracer(frame, target, camera); break;
        case ERenderMode::Debug: drawn = render_debug_view(frame, target, camera); break;
        default: break;
    }
    end_gpu(frame, EGPUScope::Render);
    // A command that named a resource which could not be made was skipped,
    // and everything drawn after it: the frame is not the scene.
    if (drawn && cmdb_skipped_commands(frame.commandBuffer)) {
        VORN_LOG_ERROR(kTag, "A resource the frame binds could not be made; no frame is drawn.");
        drawn = false;
        // Marks the frame as one that drawing again could produce, unlike a refusal.
        mWorkFailed = true;
    }
    // Closed and submitted whether or not the mode drew.
    cmdb_close(frame.commandBuffer);
    // A submission refused, or a device lost, drew nothing either.
    const bool submitted = submit_and_wait(frame.queue, frame.commandBuffer);
    mWorkFailed = mWorkFailed || !submitted;
    end_cpu(frame, ECPUScope::Render);
    // "ColorRT" still holds an earlier frame, or none: never a success.
    return drawn && submitted;
}

// The argument order of each first_refusal call decides which reason is reported when several
// passes refuse. The reference path tracer does not include the batch pass, and the debug view
// depends on its own pass alone.
const char* RenderPipeline::mode_refusal(ERenderMode mode) const {
    // What every mode but the debug view draws with: the pre-integrated FGD
    // table filled at start-up, the sky, the composite of splats and light
    // field (which runs whether the scene has them or not) and the
    // post-process pass.
    const ComputeShader* fgd = mGlobals != nullptr ? mGlobals->fgd_pipeline() : nullptr;
    const char* shared = first_refusal(fgd, mSky.refusal(), mComposite.refusal(), mPostProcess.refusal());
    switch (mode) {
        case ERenderMode::Forward: return first_refusal(mBatch.refusal(), mForward.refusal(), shared);
        case ERenderMode::FastPathTracer: {
            // An empty refusal text becomes null, so it counts as no refusal.
            const char* tileTables = mTileTableRefusal[0] != '\0' ? mTileTableRefusal : nullptr;
            return first_refusal(mBatch.refusal(), mVisibility.refusal(), mFastPathTracer.refusal(), tileTables, shared);
        }
        case ERenderMode::RefPathTracer: return first_refusal(mReferencePathTracer.refusal(), shared);
        case ERenderMode::Debug: return mDebugView.refusal();
        default: return nullptr;
    }
}

// Precondition: what is non-null. It is written before the refusal is known and reset to null when
// there is none, so callers see a name only alongside a refusal.
const char* RenderPipeline::content_refusal(const RenderingScene& scene, const char** what) const {
    // Splats hide the light field (render_splats_and_light_field): a scene
    // with both needs only the splatting pass.
    const char* refusal = nullptr;
    // Splats are checked first; the light field is checked only for a scene without splats.
    if (scene.splats().splat_count() > 0) {
        *what = "Gaussian splats";
        refusal = mSplatting.refusal();
    } else if (scene.light_field().has_data()) {
        *what = "voxel light field";
        refusal = mLightFieldTrace.refusal();
    }
    if (refusal == nullptr) *what = nullptr;
    return refusal;
}

// The level is passed directly as the sample-count enum; no size is passed, so the pool decides
// it. Every multisampled image in this file is requested non-writable.
TransientResource RenderPipeline::acquire_image(const FrameContext& frame, EFormat format, uint32_t msaaLevel, bool writable) const {
    return frame.pool->acquire_render_texture(ETextureType::Texture2D, ESampleCount(msaaLevel), writable, format, 1);
}

// Batch pass, then the forward pass and the sky, then splats or light field, then post-process.
// Each image and buffer goes back to the pool on every path, whether or not the frame was drawn.
bool RenderPipeline::render_forward(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera) {
    RenderingScene& scene = *frame.scene;
    CommandBuffer* cb = frame.commandBuffer;
    TransientPool& pool = *frame.pool;
    const uint32_t width = camera.width, height = camera.height;
    TransientResource color = acquire_image(frame, kColorFormat, 0, true);
    TransientResource depth = acquire_image(frame, EFormat::D32_Float, 0, false);
    TransientResource records = pool.acquire_buffer(kBatchDrawRecordBufferBytes, 4, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
    TransientResource indirection =
        pool.acquire_buffer(gpu::batch_indirection_bytes(scene.instances().size()), 4, EBufferFlags::None, EBufferUsage::DeviceLocal);
    // An empty resource stops the frame before any pass is recorded; a batch pass that fails also
    // leaves ready false.
    bool ready = !color.empty() && !depth.empty() && !records.empty() && !indirection.empty();
    if (!ready) {
        VORN_LOG_ERROR(kTag, "The forward path's images or buffers could not be made; nothing was drawn.");
    } else {
        begin_gpu(frame, EGPUScope::Batch);
        ready = mBatch.execute(scene, *frame.globals, pool, cb, records.buffer(), indirection.buffer());
        end_gpu(frame, EGPUScope::Batch);
    }
    if (ready) {
        uint32_t level = msaa_level_for(camera);
        TransientResource colorMS, depthMS, coverage;
        if (level != 0) {
            colorMS = acquire_image(frame, kColorFormat, level, false);
            depthMS = acquire_image(frame, EFormat::D32_Float, level, false);
            coverage = acquire_image(frame, EFormat::RG8_UNORM, 0, true);
            // On failure the frame falls back to level 0 and continues single-sampled with the
            // colour and depth already made.
            if (!msaa_images_made(pool, cb, level, {&colorMS, &depthMS, &coverage})) level = 0;
        }
        // The sky follows the forward pass into the same images, so the depth it reads already
        // holds the geometry. No coverage or background is passed, so the composite gets nulls.
        if (level == 0) {
            begin_gpu(frame, EGPUScope::Forward);
            mForward.execute(scene, *frame.globals, cb, width, height, records.buffer(), indirection.buffer(), color.texture(),
                             depth.texture());
            end_gpu(frame, EGPUScope::Forward);
            begin_gpu(frame, EGPUScope::Sky);
            mSky.execute(scene, *frame.globals, cb, width, height, color.texture(), depth.texture());
            end_gpu(frame, EGPUScope::Sky);
            render_splats_and_light_field(frame, camera, color.texture(), depth.texture(), nullptr, nullptr);
        } else {
            begin_gpu(frame, EGPUScope::Forward);
            mForward.execute(scene, *frame.globals, cb, width, height, records.buffer(), indirection.buffer(), colorMS.texture(),
                             depthMS.texture());
            // The colour resolve also writes the coverage; depth is resolved separately, keeping
            // the maximum of the samples.
            mForward.resolve_msaa(cb, width, height, msaa_sample_count(level), colorMS.texture(), depthMS.texture(), color.texture(),
                                  coverage.texture());
            cmdb_resolve_render_texture(cb, depthMS.texture(), depth.texture(), EResolveMode::Max);
            end_gpu(frame, EGPUScope::Forward);
            // The multisampled images go back once resolved, before the sky and composite take
            // further images from the pool.
            pool.release(colorMS);
            pool.release(depthMS);
            // The sky covers only what the geometry left at the far plane;
            // the composite weighs the rest by the coverage's complement,
            // which must not meet a stale NaN there.
            TransientResource background = acquire_image(frame, kColorFormat, 0, false);
            cmdb_clear_render_texture(cb, background.texture(), &kTransparentBlack);
            begin_gpu(frame, EGPUScope::Sky);
            mSky.execute(scene, *frame.globals, cb, width, height, background.texture(), depth.texture());
            end_gpu(frame, EGPUScope::Sky);
            render_splats_and_light_field(frame, camera, color.texture(), depth.texture(), coverage.texture(), background.texture());
            pool.release(background);
            pool.release(coverage);
        }
    }
    // The draw records are no longer read after the forward pass, so they go back before
    // post-processing; colour and depth stay until post_process has read the colour.
    pool.release(records);
    pool.release(indirection);
    if (ready) post_process(frame, target, camera, color.texture());
    pool.release(color);
    pool.release(depth);
    return ready;
}

bool RenderPipeline::render_fast_path_tracer(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera) {
    RenderingScene& scene = *frame.scene;
    CommandBuffer* cb = frame.commandBuffer;
    TransientPool& pool = *frame.pool;
    const uint32_t width = camera.width, height = camera.height;
    // The level is chosen first, because it decides which visibility images are made and with how
    // many samples.
    uint32_t level = msaa_level_for(camera);
    TransientResource records = pool.acquire_buffer(kBatchDrawRecordBufferBytes, 4, EBufferFlags::IndirectArguments, EBufferUsage::DeviceLocal);
    TransientResource indirection =
        pool.acquire_buffer(gpu::batch_indirection_bytes(scene.instances().size()), 4, EBufferFlags::None, EBufferUsage::DeviceLocal);
    // G-buffer 0 is always single-sampled and writable: at level 0 the visibility pass writes it,
    // at higher levels the resolve does, and the denoiser reads it.
    TransientResource gbuffer0 = acquire_image(frame, EFormat::RG32_UINT, 0, true);
    TransientResource color = acquire_image(frame, kColorFormat, 0, true);
    TransientResource depth = acquire_image(frame, EFormat::D32_Float, 0, false);
    // Multisampled, the visibility images are render targets only; their
    // resolve writes the single-sampled G-buffer 0 and the coverage.
    TransientResource visibility, gbuffer1, gbuffer0MS, depthMS, coverage, background;
    if (level != 0) {
        visibility = acquire_image(frame, EFormat::R32_UINT, level, false);
        gbuffer1 = acquire_image(frame, EFormat::R32_UINT, level, false);
        gbuffer0MS = acquire_image(frame, EFormat::RG32_UINT, level, false);
        depthMS = acquire_image(frame, EFormat::D32_Float, level, false);
        coverage = acquire_image(frame, EFormat::RG8_UNORM, 0, true);
        background = acquire_image(frame, kColorFormat, 0, true);
        if (!msaa_images_made(pool, cb, level, {&visibility, &gbuffer1, &gbuffer0MS, &depthMS, &coverage, &background})) level = 0;
    }
    // Also taken after an MSAA fallback: the released multisampled handles are replaced by
    // single-sampled, writable ones.
    if (level == 0) {
        visibility = acquire_image(frame, EFormat::R32_UINT, 0, true);
        gbuffer1 = acquire_image(frame, EFormat::R32_UINT, 0, true);
    }
    // At level 0 the multisampled images are not required, since they were never made or were
    // released.
    bool ready = !records.empty() && !indirection.empty() && !gbuffer0.empty() && !color.empty() && !depth.empty() &&
                       !visibility.empty() && !gbuffer1.empty() &&
                       (level == 0 || (!gbuffer0MS.empty() && !depthMS.empty() && !coverage.empty() && !background.empty()));
    if (!ready) {
        VORN_LOG_ERROR(kTag, "The fast path tracer's images or buffers could not be made; nothing was drawn.");
    } else {
        begin_gpu(frame, EGPUScope::Batch);
        ready = mBatch.execute(scene, *frame.globals, pool, cb, records.buffer(), indirection.buffer());
        end_gpu(frame, EGPUScope::Batch);
    }
    if (ready) {
        // One set of inputs serves both halves of the tracer. At level 0, coverage and depthMS
        // come from resources that were never acquired.
        FastPathTracerInputs inputs;
        inputs.pool = &pool;
        inputs.scene = &scene;
        inputs.globals = frame.globals;
        inputs.commandBuffer = cb;
        inputs.width = width;
        inputs.height = height;
        inputs.samplesPerPixel = camera.get_spp();
        inputs.msaaLevel = uint8_t(level);
        inputs.visibility = visibility.texture();
        // With MSAA the visibility pass writes the multisampled G-buffer 0, and its resolve fills
        // the single-sampled one, which the denoiser is given.
        inputs.gbuffer0 = level == 0 ? gbuffer0.texture() : gbuffer0MS.texture();
        inputs.gbuffer1 = gbuffer1.texture();
        inputs.depth = depth.texture();
        inputs.coverage = coverage.texture();
        inputs.depthMS = depthMS.texture();
        inputs.colour = color.texture();
        begin_gpu(frame, EGPUScope::VGPass);
        if (level == 0) {
            mVisibility.execute(scene, *frame.globals, cb, width, height, records.buffer(), indirection.buffer(), inputs.visibility,
                                inputs.gbuffer0, inputs.gbuffer1, inputs.depth);
            end_gpu(frame, EGPUScope::VGPass);
            begin_gpu(frame, EGPUScope::Sky);
            // Single-sampled, the sky writes the colour directly; with MSAA it writes the
            // background, which the composite lays behind the traced colour.
            mSky.execute(scene, *frame.globals, cb, width, height, color.texture(), depth.texture());
            end_gpu(frame, EGPUScope::Sky);
        } else {
            mVisibility.execute(scene, *frame.globals, cb, width, height, records.buffer(), indirection.buffer(), inputs.visibility,
                                inputs.gbuffer0, inputs.gbuffer1, inputs.depthMS);
            mVisibility.resolve_msaa(cb, width, height, msaa_sample_count(level), inputs.gbuffer0, inputs.depthMS, gbuffer0.texture(),
                                     inputs.coverage);
            cmdb_resolve_render_texture(cb, inputs.depthMS, inputs.depth, EResolveMode::Max);
            end_gpu(frame, EGPUScope::VGPass);
            // The tracers leave pixels without a covered sample alone, and
            // the composite weighs their colour by a coverage of 0, which
            // must not meet a stale NaN there: like the background, the
            // colour starts cleared.
            cmdb_clear_render_texture(cb, color.texture(), &kTransparentBlack);
            cmdb_clear_render_texture(cb, background.texture(), &kTransparentBlack);
            begin_gpu(frame, EGPUScope::Sky);
            mSky.execute(scene, *frame.globals, cb, width, height, background.texture(), depth.texture());
            end_gpu(frame, EGPUScope::Sky);
        }
        // Denoising sits between the indirect and direct halves, so it filters the colour after
        // execute_indirect and before execute_direct is recorded.
        begin_gpu(frame, EGPUScope::FPTIndirect);
        mFastPathTracer.execute_indirect(inputs);
        end_gpu(frame, EGPUScope::FPTIndirect);
        pool.release(depthMS);
        if (camera.get_denoise()) denoise(frame, camera, color.texture(), gbuffer0.texture());
        begin_gpu(frame, EGPUScope::FPTDirect);
        mFastPathTracer.execute_direct(inputs);
        end_gpu(frame, EGPUScope::FPTDirect);
        render_splats_and_light_field(frame, camera, color.texture(), depth.texture(), coverage.texture(), background.texture());
        post_process(frame, target, camera, color.texture());
    }
    // Every resource goes back, made or not, and whether or not the frame was drawn.
    for (TransientResource* resource :
         {&records, &indirection, &gbuffer0, &visibility, &gbuffer1, &gbuffer0MS, &depthMS, &coverage, &background, &color, &depth})
        pool.release(*resource);
    return ready;
}

// Always single-sampled, with coverage and background always made, and no batch pass. The samples
// per pixel are narrowed to 16 bits for the tracer.
bool RenderPipeline::render_reference_path_tracer(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera) {
    TransientPool& pool = *frame.pool;
    CommandBuffer* cb = frame.commandBuffer;
    TransientResource color = acquire_image(frame, kColorFormat, 0, true);
    TransientResource gbuffer0 = acquire_image(frame, EFormat::RG32_UINT, 0, true);
    TransientResource depth = acquire_image(frame, EFormat::D32_Float, 0, false);
    TransientResource coverage = acquire_image(frame, EFormat::RG8_UNORM, 0, true);
    TransientResource background = acquire_image(frame, kColorFormat, 0, true);
    const bool ready = !color.empty() && !gbuffer0.empty() && !depth.empty() && !coverage.empty() && !background.empty();
    if (!ready) {
        VORN_LOG_ERROR(kTag, "The reference path tracer's images could not be made; nothing was drawn.");
    } else {
        begin_gpu(frame, EGPUScope::ReferencePT);
        mReferencePathTracer.execute(*frame.scene, *frame.globals, pool, camera.width, camera.height, uint16_t(camera.get_spp()), cb,
                                     color.texture(), gbuffer0.texture(), depth.texture(), coverage.texture());
        end_gpu(frame, EGPUScope::ReferencePT);
        // The background starts cleared, then the sky writes it using the depth the tracer
        // produced.
        cmdb_clear_render_texture(cb, background.texture(), &kTransparentBlack);
        begin_gpu(frame, EGPUScope::Sky);
        mSky.execute(*frame.scene, *frame.globals, cb, camera.width, camera.height, background.texture(), depth.texture());
        end_gpu(frame, EGPUScope::Sky);
        if (camera.get_denoise()) denoise(frame, camera, color.texture(), gbuffer0.texture());
        render_splats_and_light_field(frame, camera, color.texture(), depth.texture(), coverage.texture(), background.texture());
        post_process(frame, target, camera, color.texture());
    }
    for (TransientResource* resource : {&gbuffer0, &color, &depth, &background, &coverage}) pool.release(*resource);
    return ready;
}

// The camera buffer is passed along with the camera, so the pass receives every camera's data and
// not only this one's.
void RenderPipeline::post_process(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera, RenderTexture* color) {
    begin_gpu(frame, EGPUScope::PostProcess);
    mPostProcess.execute(*frame.pool, *frame.globals, *frame.scene, camera, frame.commandBuffer, color, target,
                         frame.scene->cameras().camera_buffer());
    end_gpu(frame, EGPUScope::PostProcess);
}

// The light-field image starts cleared. Splatting is tried first; only when it draws nothing does
// the voxel light-field trace run. The composite runs whether or not either drew, and is told
// which.
void RenderPipeline::render_splats_and_light_field(const FrameContext& frame, const GPUCamera& camera, RenderTexture* color,
                                                   RenderTexture* depth, RenderTexture* coverage, RenderTexture* background) {
    TransientResource lightField = acquire_image(frame, kLightFieldFormat, 0, true);
    // Without it the composite, which also lays the sky behind multisampled
    // and traced frames, would be left out.
    if (lightField.empty()) {
        // Reported on the command buffer, and the composite is skipped for this frame.
        cmdb_report_missing(frame.commandBuffer, "the light-field image");
        return;
    }
    CommandBuffer* cb = frame.commandBuffer;
    cmdb_clear_render_texture(cb, lightField.texture(), &kTransparentBlack);
    begin_gpu(frame, EGPUScope::GaussianSplatting);
    bool drawn = mSplatting.execute(*frame.scene, *frame.globals, *frame.pool, cb, camera.width, camera.height, lightField.texture(), depth);
    end_gpu(frame, EGPUScope::GaussianSplatting);
    if (!drawn) {
        begin_gpu(frame, EGPUScope::VoxelLightFieldTrace);
        drawn = mLightFieldTrace.execute(*frame.scene, *frame.globals, camera.width, camera.height, cb, lightField.texture(), depth);
        end_gpu(frame, EGPUScope::VoxelLightFieldTrace);
    }
    mComposite.execute(camera.width, camera.height, drawn, cb, color, lightField.texture(), coverage, background);
    frame.pool->release(lightField);
}

// Records the input conversion, then submits and waits for everything recorded so far, runs the
// filter, resets the buffer and records the output conversion at the start of the second half.
// render() later submits that second half.
void RenderPipeline::denoise(const FrameContext& frame, const GPUCamera& camera, RenderTexture* color, RenderTexture* gbuffer0) {
    // Its buffers are made at start-up, and its filter runs only on a
    // submitted first half.
    if (mPreparing) return;
    begin_cpu(frame, ECPUScope::Denoise);
    if (mDenoiser.is_enabled()) {
        const DenoiserImages images = {frame.commandBuffer, camera.width, camera.height, color, gbuffer0};
        begin_gpu(frame, EGPUScope::Denoise);
        mDenoiser.convert_input(images);
        cmdb_close(frame.commandBuffer);
        // The filter would read inputs that were never converted.
        const bool converted = submit_and_wait(frame.queue, frame.commandBuffer);
        if (converted) mDenoiser.execute(images);
        // Reset whether or not the submission succeeded, so the rest of the frame records into an
        // empty buffer.
        cmdb_reset(frame.commandBuffer);
        // The frame's first half did not run: what follows would finish a frame never drawn.
        if (!converted) cmdb_report_missing(frame.commandBuffer, "the frame's work before the denoiser");
        mDenoiser.convert_output(images);
        end_gpu(frame, EGPUScope::Denoise);
    }
    end_cpu(frame, ECPUScope::Denoise);
}

// Takes only a single-sampled depth image from the pool and draws straight into the target, with
// no sky, composite or post-process.
bool RenderPipeline::render_debug_view(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera) {
    TransientResource depth =
        frame.pool->acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, false, EFormat::D32_Float, 1);
    if (depth.empty()) {
        VORN_LOG_ERROR(kTag, "The debug view's depth image could not be made; nothing was drawn.");
        // Released on failure as well, so the pool gets back even an empty handle.
        frame.pool->release(depth);
        return false;
    }
    begin_gpu(frame, EGPUScope::Debug);
    mDebugView.execute(*frame.scene, *frame.globals, frame.commandBuffer, camera.width, camera.height, target, depth.texture());
    end_gpu(frame, EGPUScope::Debug);
    frame.pool->release(depth);
    return true;
}

}  // namespace vorn
