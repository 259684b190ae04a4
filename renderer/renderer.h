#pragma once
// The frame loop: everything that turns the loaded runtime scene into one
// frame in the colour target "ColorRT". A frame is three synchronous GPU
// submissions recorded into one command buffer: pre-render (the main camera,
// the PreRender point, deformation, acceleration-structure refit), the
// render mode's passes, and post-render (the PostRender point, where the
// components read or present the frame). Components hook in only through
// the injection points of the callback system.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"
#include "renderer/callback_system.h"
#include "renderer/global_render_resources.h"
#include "renderer/render_pipeline.h"
#include "renderer/renderer_events.h"
#include "renderer/rendering_profiler.h"
#include "renderer/rendering_scene.h"
#include "renderer/transient_pool.h"

namespace vorn {

class SceneInstance;

struct RendererStartupDesc {
    GraphicsDevice* device = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    EFormat colorFormat = EFormat::Undefined;
};

class Renderer : public AllocatorAware {
public:
    explicit Renderer(Allocator* allocator);
    ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // False, with nothing made, without a device, its graphics queue 0 or a
    // command buffer, or for a viewport larger than the device's images;
    // otherwise every renderer resource, then the Startup point (whose
    // answer does not count). False as well, with everything released again
    // and no component told, when a resource every frame binds could not be
    // made, or the device was lost on the way.
    bool startup(const RendererStartupDesc& desc, const char* resourcesDirectory);
    // The Shutdown point first, so components release their GPU objects
    // while the device still exists; its answer.
    bool shutdown();
    // Builds and uploads the rendering scene of a runtime scene the caller
    // keeps; the SceneLoaded point's answer. False, with nothing kept, on a
    // lost device.
    bool load_scene(SceneInstance* scene);
    bool unload_scene();
    bool update(float frameTime);
    // DeviceLost, at once, on a lost device, and as soon as a submission of
    // the frame meets the loss: nothing of the frame is kept.
    ERenderResult render_frame(uint32_t cameraIndex);
    // With a scene loaded, false (the viewport as it was) when the device
    // cannot make the images its frames draw with at the new size.
    bool resize(uint32_t width, uint32_t height);

    // Memory allocations a component makes in a frame's pre- or post-render
    // beyond what it holds between frames: a load counts them with its
    // scene's, so that a scene that fits never meets a first frame that
    // does not. held says how many of them the component holds now (kept
    // from a scene loaded before, and remade in place): those the device
    // already counts are not counted again.
    using HeldFrameAllocations = uint32_t (*)(const void* component);
    void reserve_frame_allocations(uint32_t count, HeldFrameAllocations held, const void* component);
    // The reserved allocations the components do not hold yet.
    uint32_t frame_allocations() const;

    void add_callback(uint8_t point, CallbackFunction function, uint8_t priority, void* userData);
    bool raise(uint8_t point, void* argument);
    void sort_callbacks() { mCallbacks.sort_by_priority(); }

    GPUCamera& edit_main_camera() { return mRenderingScene.cameras().edit_camera(kMainCameraIndex); }
    const GPUCamera& get_main_camera() const { return mRenderingScene.cameras().get_camera(kMainCameraIndex); }
    RenderTexture* recreate_color_target();
    // The viewport's size given to the pipeline, the pool, the colour target
    // and the components.
    bool apply_size(uint32_t width, uint32_t height);

    // Whether a camera index names the main camera or one of the loaded
    // scene's cameras.
    bool is_camera_index_valid(uint32_t cameraIndex) const;

    GraphicsDevice* device() const { return mDevice; }
    CommandQueue* queue() const { return mQueue; }
    CommandBuffer* command_buffer() const { return mCommandBuffer; }
    RenderTexture* color_target() const { return mColorTarget; }
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    EFormat color_format() const { return mColorFormat; }
    SceneInstance* scene() const { return mScene; }
    RenderingScene& rendering_scene() { return mRenderingScene; }
    const RenderingScene& rendering_scene() const { return mRenderingScene; }
    GlobalRenderResources& global_resources() { return mGlobals; }
    RenderPipeline& pipeline() { return mPipeline; }
    TransientPool& transient_pool() { return mPool; }
    RenderingProfiler& profiler() { return mProfiler; }
    RenderSettings& settings() { return mSettings; }
    const RenderSettings& settings() const { return mSettings; }
    const CallbackSystem& callbacks() const { return mCallbacks; }

private:
    // Everything start-up made, without telling the components.
    void release();
    bool pre_render(uint32_t cameraIndex);
    bool post_render(uint32_t cameraIndex);
    void clear_color_target();
    // The transient images and buffers of the frames of every camera of the
    // scene just uploaded, made ahead of them; false when one could not be.
    bool prepare_frames();

    GraphicsDevice* mDevice = nullptr;
    CommandQueue* mQueue = nullptr;
    CommandBuffer* mCommandBuffer = nullptr;
    RenderTexture* mColorTarget = nullptr;  // "ColorRT"
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    EFormat mColorFormat = EFormat::Undefined;
    SceneInstance* mScene = nullptr;
    // The frame's pre-render step did all it had to (its buffers were made).
    bool mPreRenderComplete = true;
    // The last pre-render, post-render and clear submissions ran.
    bool mPreRenderRan = true;
    bool mPostRenderComplete = true;
    bool mClearComplete = true;
    struct FrameAllocationReserve {
        uint32_t count;
        HeldFrameAllocations held;
        const void* component;
    };
    static constexpr uint32_t kMaxFrameAllocationReserves = 4;
    FrameAllocationReserve mFrameAllocationReserves[kMaxFrameAllocationReserves] = {};
    uint32_t mFrameAllocationReserveCount = 0;
    GlobalRenderResources mGlobals;
    RenderingScene mRenderingScene;
    RenderPipeline mPipeline;
    TransientPool mPool;
    RenderingProfiler mProfiler;
    RenderSettings mSettings;
    CallbackSystem mCallbacks;
};

}  // namespace vorn
