#pragma once
// Every render pass, held by value, and the pass sequence of each render
// mode: one camera of the rendering scene into the renderer's colour target
// "ColorRT", recorded into the frame's command buffer and submitted once.
// Intermediate images come from the transient pool and go back to it before
// the call ends.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"
#include "renderer/batch_pass.h"
#include "renderer/debug_view_pass.h"
#include "renderer/denoiser.h"
#include "renderer/fast_path_tracer_pass.h"
#include "renderer/forward_pass.h"
#include "renderer/gaussian_splatting_pass.h"
#include "renderer/gpu_camera.h"
#include "renderer/light_field_composite_pass.h"
#include "renderer/post_process_pass.h"
#include "renderer/reference_path_tracer_pass.h"
#include "renderer/renderer_events.h"
#include "renderer/sky_pass.h"
#include "renderer/transient_pool.h"
#include "renderer/vg_pass.h"
#include "renderer/vlf_trace_pass.h"
#include "shaders/shared/global_constants.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;

struct RenderPipelineDesc {
    GraphicsDevice* device = nullptr;
    GlobalRenderResources* globals = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    EFormat colorFormat = EFormat::Undefined;  // the output's, "ColorRT"
};

// Anti-aliasing values 3, 4 and 5 (MSAA 2x, 4x, 8x) render multisampled.
bool is_msaa_mode(uint32_t antiAliasing);
// 1-3 for those, else 0.
uint32_t msaa_level(uint32_t antiAliasing);
// 2, 4, 8 for levels 1-3, else 1.
uint32_t msaa_sample_count(uint32_t level);

class RenderPipeline : public AllocatorAware {
public:
    explicit RenderPipeline(Allocator* allocator);
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    bool init(const RenderPipelineDesc& desc, const char* resourcesDirectory);
    void shutdown();
    // Every pass's pipelines from the shader library again.
    void reload();
    void resize(uint32_t width, uint32_t height);
    // False when they could not go up (see PostProcessPass).
    bool upload_post_process_textures(CommandQueue* queue, CommandBuffer* commandBuffer);
    // What init could not make of what the passes bind every frame, as
    // messages name it; null when it made everything.
    const char* missing_object() const;

    // False, with nothing recorded, for a camera that is not one of the
    // scene's, one larger than the viewport, a render mode outside the four,
    // a mode or scene content the device cannot draw (mode_refusal,
    // content_refusal: said once per mode and reason); false after
    // submitting when the mode drew nothing (an image it needs could not be
    // made, reported); true once the frame was drawn, submitted and waited
    // for.
    bool render(const FrameContext& frame, RenderTexture* target);
    // What render() would take from the transient pool for the frame's
    // camera, made now and kept there: the camera's frame is recorded and
    // discarded, nothing submitted. A load calls it, so that a device
    // without room for a frame's images refuses the scene rather than every
    // frame after it. False when the pool could not make one of them; true
    // as well for a frame render() would refuse anyway.
    bool prepare(const FrameContext& frame, RenderTexture* target);
    // The last render recorded work that did not run (a resource it binds
    // could not be made, its recording or submission failed): drawn again,
    // the frame is the one it would have been.
    bool work_failed() const { return mWorkFailed; }
    // Why the device cannot draw frames of the mode, as a sentence without
    // its full stop (the first pipeline it refused of those the mode's
    // passes use); null when it can.
    const char* mode_refusal(ERenderMode mode) const;
    // Why the device cannot draw what the scene holds beside its meshes:
    // its Gaussian splats or its voxel light field. Null when it can; what
    // is refused goes into `what` ("Gaussian splats").
    const char* content_refusal(const RenderingScene& scene, const char** what) const;
    // The frame's constants into "_GlobalCB", recorded.
    void upload_global_constants(const FrameContext& frame);
    gpu::GlobalConstants global_constants(const FrameContext& frame) const;

    // The mode paths, recorded into the frame's command buffer; false, with
    // the reason logged, when they drew nothing into the target.
    bool render_forward(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera);
    bool render_fast_path_tracer(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera);
    bool render_reference_path_tracer(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera);
    bool render_debug_view(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera);
    // The splats, or else the voxel light field, composited into colour;
    // coverage and background only for frames that have them.
    void render_splats_and_light_field(const FrameContext& frame, const GPUCamera& camera, RenderTexture* color, RenderTexture* depth,
                                       RenderTexture* coverage, RenderTexture* background);
    // Splits the frame's recording in two around the filter when the
    // denoiser is ready; records nothing otherwise.
    void denoise(const FrameContext& frame, const GPUCamera& camera, RenderTexture* color, RenderTexture* gbuffer0);

    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    BatchPass& batch_pass() { return mBatch; }
    VGPass& vg_pass() { return mVisibility; }
    DebugViewPass& debug_view_pass() { return mDebugView; }
    PostProcessPass& post_process_pass() { return mPostProcess; }
    Denoiser& denoiser() { return mDenoiser; }

private:
    // The camera's MSAA level, 0 where the device lacks its sample count.
    uint32_t msaa_level_for(const GPUCamera& camera);
    // The transient images below are the viewport's size.
    TransientResource acquire_image(const FrameContext& frame, EFormat format, uint32_t msaaLevel, bool writable) const;
    void post_process(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera, RenderTexture* color);

    GraphicsDevice* mDevice = nullptr;
    GlobalRenderResources* mGlobals = nullptr;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    // Sample counts already reported as missing on this device.
    uint32_t mMsaaCountsWarned = 0;
    // The last refusal render() reported and its mode, so that a frame loop
    // is told once.
    const char* mReportedRefusal = nullptr;
    ERenderMode mReportedMode = ERenderMode::Count;
    bool mWorkFailed = false;
    // A recording made by prepare(): it is never submitted.
    bool mPreparing = false;
    // Why the fast path tracer's per-tile tables for the viewport are more
    // than one storage binding covers; empty when they fit.
    char mTileTableRefusal[kRefusalTextLength] = {};
    void check_tile_tables();
    BatchPass mBatch;
    SkyPass mSky;
    ForwardPass mForward;
    VGPass mVisibility;
    FastPathTracerPass mFastPathTracer;
    ReferencePathTracerPass mReferencePathTracer;
    DebugViewPass mDebugView;
    GaussianSplattingPass mSplatting;
    PostProcessPass mPostProcess;
    VLFTracePass mLightFieldTrace;
    LightFieldCompositePass mComposite;
    Denoiser mDenoiser;
};

}  // namespace vorn
