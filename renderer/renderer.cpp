#include "renderer/renderer.h"

#include <algorithm>

#include "assets/load_budget.h"
#include "assets/texture_processor.h"
#include "core/held_errors.h"
#include "core/log.h"
#include "core/startup_refusal.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"

namespace vorn {

namespace {

constexpr const char* kTag = "Renderer";
constexpr float4 kOpaqueBlack = {0.0f, 0.0f, 0.0f, 1.0f};

// What start-up sets; the bridge overrides the mode and the view.
constexpr RenderSettings kStartupSettings = {uint32_t(ERenderMode::Forward), uint32_t(EDebugView::Meshlet), 3, -1};

// Why the scene's environment maps could not be built on this device; null
// when it has none or they could be.
const char* environment_refusal(const SceneInstance& scene) {
    bool textured = false;
    for (const SceneEnvMapObject* object : scene.envMaps) textured = textured || object->envMap.texture != 0;
    if (!textured || !TextureProcessor::has_instance()) return nullptr;
    return TextureProcessor::get_instance()->environment_refusal();
}

// Every image of a frame has the viewport's size: false, with a refusal
// naming the device's limit, when the device cannot make or render to one.
bool viewport_fits_device(GraphicsDevice* device, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) {
        startup_refusal::refuse(kTag, "The viewport %u x %u has no pixels; the renderer does not start.", width, height);
        return false;
    }
    const DeviceLimits& limits = get_device_limits(device);
    const struct {
        const char* name;
        uint32_t limit;
        uint32_t size;
    } checks[] = {
        {"maxImageDimension2D", limits.maxImageDimension2D, std::max(width, height)},
        {"maxFramebufferWidth", limits.maxFramebufferWidth, width},
        {"maxFramebufferHeight", limits.maxFramebufferHeight, height},
        {"maxViewportDimensions[0]", limits.maxViewportDimensions[0], width},
        {"maxViewportDimensions[1]", limits.maxViewportDimensions[1], height},
    };
    for (const auto& check : checks) {
        if (check.size <= check.limit) continue;
        startup_refusal::refuse(kTag, "The viewport %u x %u is larger than the device's %s of %u; the renderer does not start.", width,
                                height, check.name, check.limit);
        return false;
    }
    return true;
}

}  // namespace

Renderer::Renderer(Allocator* allocator)
    : AllocatorAware(allocator),
      mGlobals(allocator),
      mRenderingScene(allocator),
      mPipeline(allocator),
      mPool(allocator),
      mProfiler(allocator),
      mCallbacks(allocator) {}

bool Renderer::startup(const RendererStartupDesc& desc, const char* resourcesDirectory) {
    // Nothing is made before all three exist, so a failed start leaves
    // nothing to record into or release.
    if (!VORN_ASSERT_MSG(desc.device != nullptr, "Renderer: Null device fed to the renderer.")) return false;
    if (!viewport_fits_device(desc.device, desc.width, desc.height)) return false;
    CommandQueue* queue = get_queue(desc.device, ECommandBufferType::Graphics, 0);
    if (!VORN_ASSERT_MSG(queue != nullptr, "Renderer: Failed to request_shader command queue 0.")) return false;
    CommandBuffer* commandBuffer = create_command_buffer(desc.device, ECommandBufferType::Graphics);
    if (!VORN_ASSERT_MSG(commandBuffer != nullptr, "Renderer: Failed to create command buffer.")) return false;
    mDevice = desc.device;
    mQueue = queue;
    mCommandBuffer = commandBuffer;

    mWidth = desc.width;
    mHeight = desc.height;
    mColorFormat = desc.colorFormat;
    mSettings = kStartupSettings;

    mGlobals.startup(mDevice, resourcesDirectory, mWidth, mHeight);
    mPipeline.init({mDevice, &mGlobals, mWidth, mHeight, mColorFormat}, resourcesDirectory);
    mRenderingScene.init(mDevice);
    mPool.init(mDevice, mWidth, mHeight);
    const bool smaaUploaded = mPipeline.upload_post_process_textures(mQueue, mCommandBuffer);
    const bool fgdComputed = mGlobals.compute_fgd(mQueue, mCommandBuffer);
    recreate_color_target();
    mProfiler.init(mDevice);
    // What start-up uploaded never reached a lost device: nothing could be drawn.
    if (is_device_lost(mDevice)) {
        startup_refusal::refuse(kTag, "The device was lost during start-up; the renderer does not start.");
        release();
        return false;
    }
    // Every frame binds these: without one, no frame could be drawn.
    const char* missing = mGlobals.missing_object();
    if (missing == nullptr) missing = mPipeline.missing_object();
    if (missing == nullptr && !smaaUploaded) missing = "the upload buffer of the SMAA lookup textures";
    if (missing == nullptr && !fgdComputed) missing = "the upload buffer of the blue-noise tables or the FGD table";
    if (missing == nullptr && mColorTarget == nullptr) missing = "the colour target ColorRT";
    if (missing != nullptr) {
        startup_refusal::refuse(kTag, "Start-up could not make %s; the renderer does not start.", missing);
        release();
        return false;
    }

    StartupEvent event = {uint32_t(mColorFormat), mWidth, mHeight, resourcesDirectory};
    // A component that could not make what it needs (it says what) would
    // hand on frames without it: the renderer does not start.
    if (!raise(uint8_t(EInjectionPoint::Startup), &event)) {
        startup_refusal::refuse(kTag, "A component of the renderer could not start; the renderer does not start.");
        raise(uint8_t(EInjectionPoint::Shutdown), nullptr);
        release();
        return false;
    }
    return true;
}

bool Renderer::shutdown() {
    // Never started: no component saw Startup, so none has anything to release.
    if (mDevice == nullptr) return true;
    const bool result = raise(uint8_t(EInjectionPoint::Shutdown), nullptr);
    release();
    return result;
}

void Renderer::release() {
    if (mColorTarget != nullptr) destroy_render_texture(mColorTarget);
    mColorTarget = nullptr;
    mProfiler.shutdown();
    mPool.shutdown();
    mRenderingScene.shutdown();
    mScene = nullptr;
    mGlobals.shutdown();
    mPipeline.shutdown();

    mColorFormat = EFormat::Undefined;
    mWidth = mHeight = 0;
    mSettings.globalFlags = 0;
    mSettings.envMapIndex = 0;
    destroy_command_buffer(mCommandBuffer);
    mCommandBuffer = nullptr;
    mDevice = nullptr;
    mQueue = nullptr;
}

bool Renderer::load_scene(SceneInstance* scene) {
    if (!VORN_ASSERT_MSG(scene != nullptr, "Renderer: No scene to load.") || mDevice == nullptr) return false;
    // A refused scene leaves nothing behind.
    const auto refused = [&] {
        mRenderingScene.clear();
        mScene = nullptr;
        return false;
    };
    const auto lost = [&] {
        VORN_LOG_ERROR(kTag, "The device was lost; the scene is not loaded.");
        return refused();
    };
    if (is_device_lost(mDevice)) return lost();
    // The images and buffers the frames of a scene before drew with go: this
    // load makes and counts its own as a first load does, rather than find
    // the device's room taken by them.
    mPool.destroy_resources();
    // Environment maps are built while the scene's assets load; what the
    // device could not build is refused here, before the scene shows a sky
    // without it.
    if (const char* refusal = environment_refusal(*scene)) {
        VORN_LOG_ERROR(kTag, "The scene's environment maps cannot be built on this device; the scene is not loaded. %s.", refusal);
        return refused();
    }
    const uint32_t range = get_device_limits(mDevice).maxStorageBufferRange;
    auto refuse = [&](const char* what, uint64_t bytes) {
        VORN_LOG_ERROR("Renderer", "The scene's %s take %llu bytes, more than one storage binding of the device covers (%u); the scene is not loaded.",
                       what, (unsigned long long)bytes, range);
        return refused();
    };
    mRenderingScene.clear();
    const uint64_t meshletInstances = RenderingScene::meshlet_instances_of(*scene);
    if (meshletInstances > range / sizeof(GPUInstance)) return refuse("meshlet instances", load_count_mul(meshletInstances, sizeof(GPUInstance)));
    mScene = scene;
    mRenderingScene.build(*scene);
    // Judged before the upload makes the buffers and builds structures over them.
    uint64_t bytes = 0;
    if (const char* what = mRenderingScene.buffer_past_storage_range(bytes)) return refuse(what, bytes);
    char memory[320];
    if (!mRenderingScene.structures_fit_device(memory, sizeof memory) ||
        !mRenderingScene.fits_device_memory(memory, sizeof memory, frame_allocations())) {
        VORN_LOG_ERROR(kTag, "%s; the scene is not loaded.", memory);
        return refused();
    }
    const bool uploaded = mRenderingScene.upload(mQueue, mCommandBuffer);
    // Its buffers and acceleration structures never reached the device.
    if (is_device_lost(mDevice)) return lost();
    if (!uploaded) {
        VORN_LOG_ERROR(kTag, "The device could not make %s; the scene is not loaded.", mRenderingScene.missing_object());
        return refused();
    }
    if (const char* what = mRenderingScene.buffer_past_storage_range(bytes)) return refuse(what, bytes);
    const char* what = "deformable meshes";
    const char* refusal = mRenderingScene.deformation_refusal();
    if (refusal == nullptr) refusal = mPipeline.content_refusal(mRenderingScene, &what);
    if (refusal != nullptr) {
        VORN_LOG_ERROR(kTag, "The scene's %s cannot be drawn on this device; the scene is not loaded. %s.", what, refusal);
        return refused();
    }
    mSettings.envMapIndex = mRenderingScene.lights().env_lights().size() > 0 ? 0 : -1;
    // Made now, the first frame's images count against the device at load:
    // a device without room for them refuses the scene rather than every
    // frame of it.
    // Only a check so far: what could not be made is named by the refusal,
    // not by error lines of its own.
    HeldErrors held;
    const bool prepared = prepare_frames();
    held.release(prepared);
    if (!prepared) {
        if (held.count() == 0)
            VORN_LOG_ERROR(kTag, "The device could not make the images and buffers the scene's frames are drawn with; the scene is not loaded.");
        else
            VORN_LOG_ERROR(kTag, "The device could not make the images and buffers the scene's frames are drawn with (%s); the scene is not loaded.",
                           held.first());
        return refused();
    }
    // What the components make in the first frame comes after those.
    const DeviceMemoryRoom room = get_device_memory_room(mDevice, EBufferUsage::DeviceLocal);
    const uint32_t frameAllocations = frame_allocations();
    if (room.maxAllocations != 0 && frameAllocations > room.allocations) {
        VORN_LOG_ERROR(kTag,
                       "The scene's frames need %u memory allocations, more than the %u the device has left of its "
                       "maxMemoryAllocationCount of %u; the scene is not loaded.",
                       frameAllocations, room.allocations, room.maxAllocations);
        return refused();
    }
    return raise(uint8_t(EInjectionPoint::SceneLoaded), nullptr);
}

void Renderer::reserve_frame_allocations(uint32_t count, HeldFrameAllocations held, const void* component) {
    if (mFrameAllocationReserveCount == kMaxFrameAllocationReserves) {
        VORN_ASSERT_FAIL("Renderer: more than %u components reserve frame allocations.", kMaxFrameAllocationReserves);
        return;
    }
    mFrameAllocationReserves[mFrameAllocationReserveCount++] = {count, held, component};
}

uint32_t Renderer::frame_allocations() const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < mFrameAllocationReserveCount; ++i) {
        const FrameAllocationReserve& reserve = mFrameAllocationReserves[i];
        const uint32_t held = reserve.held != nullptr ? reserve.held(reserve.component) : 0;
        count += reserve.count > held ? reserve.count - held : 0;
    }
    return count;
}

bool Renderer::prepare_frames() {
    FrameContext frame;
    frame.queue = mQueue;
    frame.commandBuffer = mCommandBuffer;
    frame.settings = mSettings;
    frame.scene = &mRenderingScene;
    frame.globals = &mGlobals;
    frame.pool = &mPool;
    // Cameras differ in what they take (MSAA, anti-aliasing): each of the
    // scene's, and the main camera.
    // The deformation chain's buffers, which every frame's pre-render takes.
    if (!mRenderingScene.prepare_deformation(mPool)) return false;
    const uint32_t cameras = mRenderingScene.cameras().scene_camera_count();
    for (uint32_t camera = 0; camera <= cameras; ++camera) {
        frame.cameraIndex = camera < cameras ? camera : kMainCamera;
        if (!mPipeline.prepare(frame, mColorTarget)) return false;
    }
    return true;
}

bool Renderer::unload_scene() {
    const bool result = raise(uint8_t(EInjectionPoint::SceneUnloaded), nullptr);
    mScene = nullptr;
    mRenderingScene.clear();
    // Its frames' images and buffers go with it (the next load makes its own).
    mPool.destroy_resources();
    mSettings.envMapIndex = -1;
    return result;
}

bool Renderer::update(float frameTime) {
    mProfiler.begin_cpu_scope(ECPUScope::Update);
    const bool result = raise(uint8_t(EInjectionPoint::Update), &frameTime);
    mProfiler.end_cpu_scope(ECPUScope::Update);
    return result;
}

bool Renderer::is_camera_index_valid(uint32_t cameraIndex) const {
    return cameraIndex == kMainCamera || cameraIndex < mRenderingScene.cameras().scene_camera_count();
}

ERenderResult Renderer::render_frame(uint32_t cameraIndex) {
    if (mDevice == nullptr) {
        VORN_LOG_ERROR(kTag, "render_frame: the renderer is not started.");
        return ERenderResult::Refused;
    }
    // A lost device runs nothing: no frame is recorded, submitted or handed on.
    if (is_device_lost(mDevice)) {
        VORN_LOG_ERROR(kTag, "render_frame: the device was lost; no frame is rendered.");
        return ERenderResult::DeviceLost;
    }
    // Checked before anything reads the camera's record or a component
    // packs a frame of its size.
    if (mScene != nullptr && !is_camera_index_valid(cameraIndex)) {
        VORN_LOG_ERROR(kTag, "render_frame: camera %d is not a camera of the scene, which has %u.", int32_t(cameraIndex),
                       mRenderingScene.cameras().scene_camera_count());
        return ERenderResult::Refused;
    }
    mProfiler.new_frame();
    const bool preRendered = pre_render(cameraIndex);
    // Each of the frame's submissions may meet the loss; what follows it never ran.
    if (is_device_lost(mDevice)) return ERenderResult::DeviceLost;
    if (!preRendered) return ERenderResult::CallbackStopped;

    ERenderResult result = ERenderResult::NoScene;
    bool pipelineFailed = false;
    if (mScene != nullptr && !mPreRenderComplete) {
        VORN_LOG_ERROR(kTag, "render_frame: what the frame moves and deforms before drawing could not be made; no frame is drawn.");
        result = ERenderResult::Refused;
    } else if (mScene != nullptr) {
        FrameContext frame;
        frame.queue = mQueue;
        frame.commandBuffer = mCommandBuffer;
        frame.settings = mSettings;
        frame.scene = &mRenderingScene;
        frame.globals = &mGlobals;
        frame.cameraIndex = cameraIndex;
        frame.pool = &mPool;
        frame.profiler = &mProfiler;
        result = mPipeline.render(frame, mColorTarget) ? ERenderResult::Rendered : ERenderResult::Refused;
        pipelineFailed = mPipeline.work_failed();
        if (is_device_lost(mDevice)) return ERenderResult::DeviceLost;
        mProfiler.end_frame();
    } else {
        clear_color_target();
        if (is_device_lost(mDevice)) return ERenderResult::DeviceLost;
        if (!mClearComplete) {
            VORN_LOG_ERROR(kTag, "render_frame: the frame's clear did not run; no frame is drawn.");
            result = ERenderResult::Refused;
        }
    }

    const bool postRendered = post_render(cameraIndex);
    // The components' work (the frame's pack, the present) never ran.
    if (is_device_lost(mDevice)) return ERenderResult::DeviceLost;
    if (!postRendered) return ERenderResult::CallbackStopped;
    if (!mPostRenderComplete && result != ERenderResult::Refused) {
        VORN_LOG_ERROR(kTag, "render_frame: the work that hands the frame on did not run; no frame is given.");
        result = ERenderResult::Refused;
    }
    // A frame whose work did not run sampled nothing: the same frame done
    // again draws what it would have drawn.
    const bool workFailed = !mPreRenderRan || !mPostRenderComplete || pipelineFailed;
    if (mScene != nullptr && !workFailed) {
        GPUCamera& camera = mRenderingScene.cameras().edit_camera(int32_t(cameraIndex));
        camera.set_frame_index(camera.get_frame_index() + 1);  // a u16: wraps to 0
    }
    return result;
}

bool Renderer::pre_render(uint32_t cameraIndex) {
    mProfiler.begin_cpu_scope(ECPUScope::PreRender);
    cmdb_reset(mCommandBuffer);
    mProfiler.begin_gpu_scope(mCommandBuffer, EGPUScope::PreRender);
    // Scene cameras went up with the scene, and the interop component may
    // have rewritten their poses on the GPU since: of theirs only the frame
    // index goes up, so that every frame samples anew.
    if (mScene != nullptr && cameraIndex == kMainCamera) mRenderingScene.cameras().upload_main_camera(mCommandBuffer);
    else if (mScene != nullptr) mRenderingScene.cameras().upload_frame_index(mCommandBuffer, cameraIndex);
    FrameEvent event = {mCommandBuffer, nullptr, -1};
    const bool result = raise(uint8_t(EInjectionPoint::PreRender), &event);
    mProfiler.begin_gpu_scope(mCommandBuffer, EGPUScope::UpdateGeometry);
    mPreRenderComplete = mRenderingScene.apply_deformation(mCommandBuffer, mPool);
    mProfiler.end_gpu_scope(mCommandBuffer, EGPUScope::UpdateGeometry);
    mProfiler.begin_gpu_scope(mCommandBuffer, EGPUScope::UpdateRTAS);
    mRenderingScene.refit_acceleration_structures(mCommandBuffer);
    mProfiler.end_gpu_scope(mCommandBuffer, EGPUScope::UpdateRTAS);
    mProfiler.end_gpu_scope(mCommandBuffer, EGPUScope::PreRender);
    mPreRenderComplete = mPreRenderComplete && !cmdb_skipped_commands(mCommandBuffer);
    cmdb_close(mCommandBuffer);
    // What moves and deforms the scene did not run: the frame would draw last frame's poses.
    mPreRenderRan = submit_and_wait(mQueue, mCommandBuffer);
    if (!mPreRenderRan) mPreRenderComplete = false;
    mProfiler.end_cpu_scope(ECPUScope::PreRender);
    return result;
}

bool Renderer::post_render(uint32_t cameraIndex) {
    mProfiler.begin_cpu_scope(ECPUScope::PostRender);
    cmdb_reset(mCommandBuffer);
    mProfiler.begin_gpu_scope(mCommandBuffer, EGPUScope::PostRender);
    FrameEvent event = {mCommandBuffer, nullptr, int32_t(cameraIndex)};
    const bool result = raise(uint8_t(EInjectionPoint::PostRender), &event);
    mProfiler.end_gpu_scope(mCommandBuffer, EGPUScope::PostRender);
    const bool recorded = !cmdb_skipped_commands(mCommandBuffer);
    cmdb_close(mCommandBuffer);
    // The components' work (the frame handed on, the present) did not run.
    mPostRenderComplete = submit_and_wait(mQueue, mCommandBuffer) && recorded;
    mProfiler.end_cpu_scope(ECPUScope::PostRender);
    return result;
}

void Renderer::clear_color_target() {
    cmdb_reset(mCommandBuffer);
    if (mColorTarget != nullptr) cmdb_clear_render_texture(mCommandBuffer, mColorTarget, &kOpaqueBlack);
    cmdb_close(mCommandBuffer);
    mClearComplete = submit_and_wait(mQueue, mCommandBuffer);
}

bool Renderer::resize(uint32_t width, uint32_t height) {
    const uint32_t oldWidth = mWidth, oldHeight = mHeight;
    // The images and buffers at the new size are made now: the components'
    // (a readback's buffers) and, with a scene loaded, those its frames draw
    // with, as a load makes them. A device without room for them refuses the
    // resize, naming what it could not make, and the renderer goes back to
    // the size it had (whose images were just given back).
    HeldErrors held;
    bool made = apply_size(width, height);
    if (made && mScene != nullptr && oldWidth != 0 && oldHeight != 0) made = mColorTarget != nullptr && prepare_frames();
    held.release(made);
    if (made || oldWidth == 0 || oldHeight == 0) return made;
    VORN_LOG_ERROR(kTag, "The device could not make the images and buffers of %u x %u frames (%s); the viewport stays %u x %u.", width,
                   height, held.count() > 0 ? held.first() : "the colour target", oldWidth, oldHeight);
    HeldErrors again;
    bool remade = apply_size(oldWidth, oldHeight);
    if (remade && mScene != nullptr) remade = mColorTarget != nullptr && prepare_frames();
    again.release(remade);
    if (!remade)
        VORN_LOG_ERROR(kTag, "The images and buffers of %u x %u frames could not all be made again (%s); a frame that still lacks one is not drawn.",
                       oldWidth, oldHeight, again.count() > 0 ? again.first() : "the colour target");
    return false;
}

bool Renderer::apply_size(uint32_t width, uint32_t height) {
    mWidth = width;
    mHeight = height;
    mGlobals.resize();
    mPipeline.resize(width, height);
    mPool.resize(width, height);
    recreate_color_target();
    ResizeEvent event = {width, height};
    return raise(uint8_t(EInjectionPoint::Resize), &event);
}

RenderTexture* Renderer::recreate_color_target() {
    if (mColorTarget != nullptr) destroy_render_texture(mColorTarget);
    mColorTarget = create_render_texture(mDevice, ETextureType::Texture2D, mWidth, mHeight, 1, 1, ESampleCount::Count1, false,
                                         mColorFormat, &kOpaqueBlack, "ColorRT");
    // A new image holds whatever its memory held: a camera smaller than the
    // viewport, or a pack before the first frame, would show it.
    clear_color_target();
    return mColorTarget;
}

void Renderer::add_callback(uint8_t point, CallbackFunction function, uint8_t priority, void* userData) {
    if (!VORN_ASSERT_TEXT(point < mCallbacks.point_count(), "i < mSize")) return;
    mCallbacks.add(point, {function, userData, priority});
}

bool Renderer::raise(uint8_t point, void* argument) { return mCallbacks.invoke(point, this, argument); }

}  // namespace vorn
