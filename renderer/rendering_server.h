#pragma once
// The top-level engine object, one per started renderer: it brings up the
// graphics backend and device, the shader library and the asset services,
// wires the components the feature flags ask for into the renderer's
// injection points, owns the loaded runtime scene, and answers the GPU
// bridge: scenes, frames, picks and traced rays, and the caller's shared
// scene buffers. Every GPU step is submitted and waited for before a call
// returns.

#include <cstdint>

#include "core/allocator.h"
#include "core/frame_timer.h"
#include "core/math_types.h"
#include "core/vector.h"
#include "gfx/graphics_types.h"
#include "renderer/interop_readback_component.h"
#include "renderer/interop_transform_component.h"
#include "renderer/renderer.h"
#include "renderer/scene_picking.h"
#include "renderer/scene_reference.h"
#include "renderer/scene_update_component.h"

namespace vorn {

class SceneInstance;
class WindowComponent;
struct ReadbackComponent;

enum ERenderingServerFeature : uint32_t {
    kFeatureWindow = 1,
    kFeatureInterop = 2,       // the interop transform and readback components
    kFeatureSceneUpdate = 4,
    kFeatureReadback = 8,
};

struct RenderingServerStartupDesc {
    uint32_t maxViewportWidth = 0;
    uint32_t maxViewportHeight = 0;
    const char* resourcesDirectory = nullptr;
    uint32_t featureFlags = 0;
    EDeviceSelection deviceSelection = EDeviceSelection::BestDevice;
    uint32_t deviceSelectionValue = 0;
    // What the caller cannot do without beside what the engine needs (the
    // Python module shares its frames with CUDA): a device without any of
    // them is refused before anything else is made.
    EDeviceCapability requiredCapabilities = EDeviceCapability::None;
};

class RenderingServer : public AllocatorAware {
public:
    explicit RenderingServer(Allocator* allocator);
    ~RenderingServer() = default;
    RenderingServer(const RenderingServer&) = delete;
    RenderingServer& operator=(const RenderingServer&) = delete;

    // In order: backend, device, command buffer, shader library, asset
    // database, components, renderer, picking. False, after its message,
    // when the backend, the device (or a capability it requires), the
    // command buffer or the renderer could not be had; shutdown then
    // releases what was made.
    bool startup(const RenderingServerStartupDesc& desc);
    void shutdown();

    bool load_scene(const char* path);
    bool unload_scene();
    bool update();
    // True only for a rendered frame (the renderer's result 0).
    bool render_frame(uint32_t cameraIndex);
    ERenderResult update_and_render();

    // The outputs are reset first (position FLT_MAX, the empty reference);
    // false for a miss, for a pixel outside the camera's image, and on a
    // lost device (is_device_lost tells them apart). A hit names the slot's
    // reference when a slot drives the hit entity, else the empty one.
    bool pick_pixel(uint32_t cameraIndex, uint2 pixel, float3& outPosition, SceneReference& outReference);
    bool trace_ray(float3 origin, float3 direction, float2 range, float3& outPosition, SceneReference& outReference);
    // Why the last pick_pixel or trace_ray answered false without a query
    // that ran; null after a real hit or miss.
    const char* query_failure() const { return mQueryFailure; }

    // Binds the references to the loaded scene's entities and hands the
    // shared buffers to the interop components; nothing without a scene.
    void set_scene_buffers(const SceneBufferSet& buffers, const Vector<SceneReference>& references);
    GraphicsBuffer* get_interop_color_buffer() const { return mInteropReadback.target(); }

    GraphicsDevice* device() const { return mDevice; }
    Renderer& renderer() { return mRenderer; }
    SceneInstance* scene() const { return mScene; }
    uint2 max_viewport() const { return {mMaxViewportWidth, mMaxViewportHeight}; }
    WindowComponent* window_component() const { return mWindow; }
    ReadbackComponent* readback_component() const { return mReadback; }
    SceneUpdateComponent& scene_update_component() { return mSceneUpdate; }
    InteropTransformComponent& interop_transform_component() { return mInteropTransform; }
    InteropReadbackComponent& interop_readback_component() { return mInteropReadback; }
    ScenePicking& picking() { return mPicking; }

private:
    // False, with a refusal naming each capability the device lacks.
    bool has_required_capabilities(EDeviceCapability required) const;
    void register_components(uint32_t featureFlags);
    // Whether the device was lost, which the operation then reports.
    bool lost(const char* operation) const;
    // The widest and tallest camera a scene may have: what the camera record
    // and the device's images and viewports hold.
    uint2 largest_camera() const;
    // The outputs of a hit on an entity.
    void resolve_hit(const gpu::PickingResult& result, float3& outPosition, SceneReference& outReference) const;
    void destroy_scene();

    GraphicsDevice* mDevice = nullptr;
    CommandBuffer* mCommandBuffer = nullptr;
    Renderer mRenderer;
    FrameTimer mFrameTimer;
    ScenePicking mPicking;
    const char* mQueryFailure = nullptr;
    WindowComponent* mWindow = nullptr;
    ReadbackComponent* mReadback = nullptr;
    SceneUpdateComponent mSceneUpdate;
    InteropTransformComponent mInteropTransform;
    InteropReadbackComponent mInteropReadback;
    uint32_t mMaxViewportWidth = 0;
    uint32_t mMaxViewportHeight = 0;
    SceneInstance* mScene = nullptr;
    // Whether startup installed the backend, so shutdown removes only its own.
    bool mBackendInstalled = false;
};

}  // namespace vorn
