#include "renderer/render_pipeline.h"

#include "core/log.h"
#include "gfx/graphics_api.h"
#include "renderer/global_render_resources.h"
#include "renderer/rendering_profiler.h"
#include "renderer/rendering_scene.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Renderer";

// Profiler calls for a frame that may run without one.
void begin_gpu(const FrameContext& frame, EGPUScope scope) {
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

}  // namespace

bool is_msaa_mode(uint32_t antiAliasing) { return antiAliasing >= 3 && antiAliasing <= 5; }

uint32_t msaa_level(uint32_t antiAliasing) { return is_msaa_mode(antiAliasing) ? antiAliasing - 2 : 0; }

uint32_t msaa_sample_count(uint32_t level) { return level >= 1 && level <= 3 ? 1u << level : 1u; }

RenderPipeline::RenderPipeline(Allocator* allocator)
    : AllocatorAware(allocator), mBatch(allocator), mVisibility(allocator), mDebugView(allocator) {}

bool RenderPipeline::init(const RenderPipelineDesc& desc, const char*) {
    mDevice = desc.device;
    mWidth = desc.width;
    mHeight = desc.height;
    mBatch.init(mDevice);
    mVisibility.init(mDevice);
    mDebugView.init(mDevice, desc.colorFormat, EFormat::D32_Float);
    return true;
}

void RenderPipeline::shutdown() {
    mBatch.shutdown();
    mVisibility.shutdown();
    mDebugView.shutdown();
}

void RenderPipeline::reload() {
    mBatch.reload();
    mVisibility.reload();
    mDebugView.reload();
}

void RenderPipeline::resize(uint32_t width, uint32_t height) {
    mWidth = width;
    mHeight = height;
}

void RenderPipeline::upload_post_process_textures(CommandQueue*, CommandBuffer*) {}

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
    constants.viewport = {float(mWidth), float(mHeight), 1.0f / float(mWidth), 1.0f / float(mHeight)};
    return constants;
}

void RenderPipeline::upload_global_constants(const FrameContext& frame) {
    frame.globals->upload_global_constants(frame.commandBuffer, global_constants(frame));
}

bool RenderPipeline::render(const FrameContext& frame, RenderTexture* target) {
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
    const GPUCamera& camera = cameras.get_camera(int32_t(frame.cameraIndex));
    if (camera.width > mWidth || camera.height > mHeight) return false;

    begin_cpu(frame, ECPUScope::Render);
    cmdb_reset(frame.commandBuffer);
    begin_gpu(frame, EGPUScope::Render);
    upload_global_constants(frame);
    switch (ERenderMode(frame.settings.renderMode)) {
        case ERenderMode::Debug: render_debug_view(frame, target, camera); break;
        default: break;
    }
    end_gpu(frame, EGPUScope::Render);
    cmdb_close(frame.commandBuffer);
    submit_and_wait(frame.queue, frame.commandBuffer);
    end_cpu(frame, ECPUScope::Render);
    return true;
}

void RenderPipeline::render_debug_view(const FrameContext& frame, RenderTexture* target, const GPUCamera& camera) {
    TransientResource depth =
        frame.pool->acquire_render_texture(ETextureType::Texture2D, ESampleCount::Count1, false, EFormat::D32_Float, 1);
    begin_gpu(frame, EGPUScope::Debug);
    if (!depth.empty()) mDebugView.execute(*frame.scene, *frame.globals, frame.commandBuffer, camera.width, camera.height, target, depth.texture());
    end_gpu(frame, EGPUScope::Debug);
    frame.pool->release(depth);
}

}  // namespace vorn
