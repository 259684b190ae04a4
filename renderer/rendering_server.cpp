/*
 * Runs the server's life cycle and its GPU queries. startup brings up the Vulkan backend, device,
 * command buffer, shader library, asset database, components, renderer and picking, in that order,
 * and returns false at the first failure so that shutdown can release what was made, in reverse.
 * load_scene checks the device and the file, builds a scene instance, checks every camera against
 * largest_camera, sets the main camera and hands the scene to the renderer. Picks and traced rays
 * share mPicking and the server's command buffer, keep the picking's failure text in
 * mQueryFailure, and map a hit entity through the interop transform's entity-to-slot table to a
 * SceneReference. mScene is owned here and is always released through destroy_scene.
 */
#include "renderer/rendering_server.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "assets/asset_db.h"
#include "assets/shader_library.h"
#include "assets/texture_processor.h"
#include "core/log.h"
#include "core/memory_globals.h"
#include "core/path.h"
#include "core/startup_refusal.h"
#include "gfx/graphics_api.h"
#include "loading/scene_instance.h"
#include "renderer/readback_component.h"
#include "renderer/window_component.h"

namespace vorn {

namespace {

// Server-level errors use kServerTag; scene loading messages and trace_ray's warning use
// kSceneTag.
constexpr const char* kServerTag = "RenderingServer";
constexpr const char* kSceneTag = "Rendering Server";
// Passed with each component's callbacks; register_components sorts them once after all are
// registered. Interop transform and scene update share the highest value and interop readback has
// the lowest.
constexpr uint8_t kWindowPriority = 127;
constexpr uint8_t kReadbackPriority = 127;
constexpr uint8_t kInteropTransformPriority = 255;
constexpr uint8_t kInteropReadbackPriority = 0;
constexpr uint8_t kSceneUpdatePriority = 255;
// Textures load with their mip chains.
constexpr uint32_t kTextureLoadFlags = 1;

// The main camera of a scene without cameras.
CameraAsset default_main_camera() {
    CameraAsset camera;
    camera.uuid = ~0ull;
    camera.position = {0.0f, 1.0f, -5.0f};
    camera.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    camera.nearPlane = 0.1f;
    camera.farPlane = 100.0f;
    camera.spp = 1;
    camera.denoise = false;
    camera.antiAliasing = EAntiAliasing::Off;
    camera.cameraProfileURI = 0;
    return camera;
}

}  // namespace

// Only hands the allocator to each allocator-aware member; the device, command buffer and scene
// stay null until startup and load_scene.
RenderingServer::RenderingServer(Allocator* allocator)
    : AllocatorAware(allocator),
      mRenderer(allocator),
      mPicking(allocator),
      mInteropTransform(allocator),
      mInteropReadback(allocator) {}

bool RenderingServer::startup(const RenderingServerStartupDesc& desc) {
    // Stored first because the renderer's start-up size and load_scene's main camera both read
    // them.
    mMaxViewportWidth = desc.maxViewportWidth;
    mMaxViewportHeight = desc.maxViewportHeight;
    // Nothing after these three can run without them.
    mBackendInstalled = GraphicsAPI::set_backend(uint32_t(EGraphicsBackend::Vulkan));
    // On failure mBackendInstalled stays false, so shutdown does not reset a backend this server
    // never installed.
    if (!VORN_ASSERT_MSG(mBackendInstalled, "Failed to setup Vulkan API")) return false;
    mDevice = create_device(desc.deviceSelection, desc.deviceSelectionValue);
    if (!VORN_ASSERT_MSG(mDevice != nullptr, "Failed to create graphics device")) return false;
    // Refuses once for each missing capability before any command buffer or service is made.
    if (!has_required_capabilities(desc.requiredCapabilities)) return false;
    mCommandBuffer = create_command_buffer(mDevice, ECommandBufferType::Graphics);
    if (!VORN_ASSERT_MSG(mCommandBuffer != nullptr, "Failed to create the server's command buffer")) return false;

    // Made on the system allocator rather than the server's. When it cannot be made, start-up goes
    // on without it, and shutdown destroys it only if it exists.
    if (ShaderLibrary* library = ShaderLibrary::create_instance(memory_globals::get_system_allocator())) {
        library->set_directory(desc.resourcesDirectory);
        library->load();
    }
    AssetDB::startup(allocator(), desc.resourcesDirectory, mDevice, nullptr);
    // AssetDB::startup may leave no instance, so the ceilings are set only when one exists.
    if (AssetDB::has_instance()) {
        AssetDB::get_instance()->set_kind_flags(kTextureLoadFlags, EAssetKind::Texture);
        // A scene may make what this device's tables hold.
        AssetDB::get_instance()->set_load_ceilings(load_ceilings_for(get_device_limits(mDevice)));
        AssetDB::get_instance()->set_texture_ceilings(texture_ceilings_for(get_device_limits(mDevice)));
    }

    // Lost while the asset services uploaded their tables: nothing the
    // renderer would make could be drawn with.
    if (is_device_lost(mDevice)) {
        startup_refusal::refuse(kServerTag, "The device was lost during start-up; the renderer does not start.");
        return false;
    }
    // Must run before the renderer starts, because mWindow, set here, chooses the color format two
    // lines below.
    register_components(desc.featureFlags);
    RendererStartupDesc renderer;
    renderer.device = mDevice;
    renderer.width = mMaxViewportWidth;
    renderer.height = mMaxViewportHeight;
    // The swap chain's order when a window presents the frame.
    renderer.colorFormat = mWindow != nullptr ? EFormat::BGRA8_SRGB : EFormat::RGBA8_SRGB;
    const bool started = mRenderer.startup(renderer, desc.resourcesDirectory);
    if (!started) {
        VORN_LOG_ERROR(kServerTag, "Failed to initialize renderer");
        return false;
    }
    // The picking's missing object is reported first; the texture processor is asked only when the
    // picking lacks nothing, so one name at most is refused.
    mPicking.init(mDevice);
    const char* missing = mPicking.missing_object();
    if (missing == nullptr && TextureProcessor::has_instance()) missing = TextureProcessor::get_instance()->missing_object();
    if (missing != nullptr) {
        startup_refusal::refuse(kServerTag, "Start-up could not make %s; the renderer does not start.", missing);
        return false;
    }
    return true;
}

// Fast path when the device has every required flag. Otherwise it walks the 32 single bits of a
// uint32_t (the loop ends when the shift carries the bit out to 0) and refuses once per required
// bit the device lacks. Example: required 0b101 with only bit 1 present refuses for 4 alone. The
// result is false either way.
bool RenderingServer::has_required_capabilities(EDeviceCapability required) const {
    if (has_device_capabilities(mDevice, required)) return true;
    uint32_t length = 0;
    const char* name = get_device_name(mDevice, &length);
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        const EDeviceCapability capability = EDeviceCapability(bit);
        if (!has_any_flag(required, capability) || has_device_capabilities(mDevice, capability)) continue;
        startup_refusal::refuse(kServerTag, "The device %s has no %s (%s), which the renderer was asked to start with.", name,
                                device_capability_name(capability), get_device_capability_shortfall(mDevice, capability));
    }
    return false;
}

// If an allocation fails, that feature is simply absent. The interop and scene-update components
// are members, so only their callbacks are registered.
void RenderingServer::register_components(uint32_t featureFlags) {
    if ((featureFlags & kFeatureWindow) != 0 && (mWindow = make_new<WindowComponent>(allocator(), allocator())) != nullptr)
        mWindow->register_callbacks(mRenderer, kWindowPriority);
    if ((featureFlags & kFeatureReadback) != 0) {
        void* memory = allocator()->allocate(sizeof(ReadbackComponent), alignof(ReadbackComponent));
        if (memory != nullptr) {
            // Placement-new into raw storage from the server's allocator; shutdown hands the same
            // pointer back to that allocator.
            mReadback = new (memory) ReadbackComponent{};
            mReadback->register_callbacks(mRenderer, kReadbackPriority);
        }
    }
    if ((featureFlags & kFeatureInterop) != 0) {
        mInteropTransform.register_callbacks(mRenderer, kInteropTransformPriority);
        mInteropReadback.register_callbacks(mRenderer, kInteropReadbackPriority);
    }
    if ((featureFlags & kFeatureSceneUpdate) != 0) mSceneUpdate.register_callbacks(mRenderer, kSceneUpdatePriority);
    mRenderer.sort_callbacks();
}

// A no-op without a scene, so load_scene, unload_scene and shutdown may all call it.
void RenderingServer::destroy_scene() {
    if (mScene == nullptr) return;
    // The renderer lets go of the scene before it is freed.
    mRenderer.unload_scene();
    mScene->destroy();
    mScene = nullptr;
}

// Teardown runs roughly in reverse of startup: the scene before picking and the renderer;
// components after the renderer stops calling them; the asset services and shader library before
// the device; the backend last.
void RenderingServer::shutdown() {
    destroy_scene();
    mPicking.shutdown();
    mRenderer.shutdown();
    if (mWindow != nullptr) make_delete(allocator(), mWindow);
    if (mReadback != nullptr) allocator()->deallocate(mReadback);
    mWindow = nullptr;
    mReadback = nullptr;

    if (AssetDB::has_instance()) AssetDB::shutdown_all();
    // A start-up refused with the device never made the library.
    if (ShaderLibrary::has_instance()) ShaderLibrary::destroy_instance();
    if (mCommandBuffer != nullptr) destroy_command_buffer(mCommandBuffer);
    if (mDevice != nullptr) destroy_device(mDevice);
    mCommandBuffer = nullptr;
    mDevice = nullptr;
    if (mBackendInstalled) GraphicsAPI::reset_backend();
    mBackendInstalled = false;
    mMaxViewportWidth = mMaxViewportHeight = 0;
}

// Per axis, the smallest of the camera record's limit, the largest 2D image, the framebuffer and
// the viewport. Example: with images of 16384, a framebuffer 8192 wide and viewports of 16384, the
// width is 8192 when the record allows more.
uint2 RenderingServer::largest_camera() const {
    const DeviceLimits& limits = get_device_limits(mDevice);
    const uint32_t image = std::min(gpu::GPUCamera::kMaxResolution, limits.maxImageDimension2D);
    return {std::min({image, limits.maxFramebufferWidth, limits.maxViewportDimensions[0]}),
            std::min({image, limits.maxFramebufferHeight, limits.maxViewportDimensions[1]})};
}

// The lost-device and path checks come before destroy_scene, so a refused path keeps the scene
// already loaded.
bool RenderingServer::load_scene(const char* path) {
    // Nothing of a scene could reach a lost device.
    if (is_device_lost(mDevice)) {
        VORN_LOG_ERROR(kSceneTag, "The device was lost; the scene %s is not loaded.", path != nullptr ? path : "");
        return false;
    }
    if (path == nullptr || !path_exists(path)) {
        VORN_LOG_ERROR(kSceneTag, "Scene file does not exist: %s", path != nullptr ? path : "");
        return false;
    }
    destroy_scene();
    mScene = create_scene_instance(path, allocator());
    if (mScene == nullptr) {
        VORN_LOG_ERROR(kSceneTag, "Failed to load scene: %s", path);
        return false;
    }
    // A camera without pixels has no viewport to draw and no frame to hand
    // back; one wider or taller than the camera record or the device's
    // images and viewports holds would be drawn cut to another size.
    const uint2 largest = largest_camera();
    // A valid camera continues the loop; both invalid branches fall through to destroy the new
    // scene. Example: with a largest of 8192 x 8192, 1920 x 0 fails the first test and 10000 x
    // 1080 fails the second.
    for (uint32_t i = 0; i < mScene->cameras.size(); ++i) {
        const uint2 resolution = mScene->cameras[i]->camera.resolution;
        if (resolution.x == 0 || resolution.y == 0) {
            VORN_LOG_ERROR(kSceneTag, "Camera %u of %s is %u x %u pixels: a camera needs at least one pixel each way; the scene is not loaded.",
                           i, path, resolution.x, resolution.y);
        } else if (resolution.x > largest.x || resolution.y > largest.y) {
            VORN_LOG_ERROR(kSceneTag,
                           "Camera %u of %s is %u x %u pixels: a camera may be at most %u x %u, what the camera record and the "
                           "device's images and viewports hold; the scene is not loaded.",
                           i, path, resolution.x, resolution.y, largest.x, largest.y);
        } else {
            continue;
        }
        destroy_scene();
        return false;
    }
    // The main camera copies the scene's first camera or the default, and always takes the
    // server's maximum viewport as its size, whatever that camera's own resolution.
    CameraAsset main = mScene->cameras.size() > 0 ? mScene->cameras[0]->camera : default_main_camera();
    main.resolution = {mMaxViewportWidth, mMaxViewportHeight};
    // Set before the scene is built, which registers the camera's lookup
    // tables like any other; filling it restarts its frame index.
    mRenderer.rendering_scene().cameras().set_main_camera(main);
    mRenderer.load_scene(mScene);
    // The renderer refused the scene (its buffers past the device's bindings).
    if (mRenderer.scene() == nullptr) {
        destroy_scene();
        return false;
    }
    return true;
}

// Without a scene it asserts and still tells the renderer to unload; it returns true in every
// case.
bool RenderingServer::unload_scene() {
    if (mScene == nullptr) {
        VORN_ASSERT_FAIL("Rendering Server: Unload scene called without any prior scene loading.");
        mRenderer.unload_scene();
    }
    destroy_scene();
    return true;
}

// The frame timer's lap gives the renderer its time step.
bool RenderingServer::update() { return mRenderer.update(mFrameTimer.lap()); }

bool RenderingServer::render_frame(uint32_t cameraIndex) {
    const ERenderResult result = mRenderer.render_frame(cameraIndex);
    // The poses the frame's pre-render refused, now that it has run.
    mInteropTransform.report_refused_poses();
    return result == ERenderResult::Rendered;
}

// Ignores update's result and returns the renderer's raw result, where render_frame reduces it to
// a bool.
ERenderResult RenderingServer::update_and_render() {
    update();
    const ERenderResult result = mRenderer.render_frame(kMainCamera);
    mInteropTransform.report_refused_poses();
    return result;
}

// Shared by pick_pixel and trace_ray, which name themselves in the log line.
bool RenderingServer::lost(const char* operation) const {
    if (!is_device_lost(mDevice)) return false;
    VORN_LOG_ERROR(kServerTag, "%s: the device was lost; nothing is traced.", operation);
    return true;
}

// The position is always written. The reference is written only when the entity indexes into the
// table and its slot indexes into the references; otherwise the caller's empty reference stays.
// Example: table {2, 0} with two references: entity 0 gives slot 2 and keeps the empty reference,
// while entity 1 gives references[0].
void RenderingServer::resolve_hit(const gpu::PickingResult& result, float3& outPosition, SceneReference& outReference) const {
    outPosition = {result.position[0], result.position[1], result.position[2]};
    const Vector<uint32_t>& entityToSlot = mInteropTransform.entity_to_slot();
    // Before any references were bound the table is empty: the entity
    // answers to no slot.
    if (!VORN_ASSERT_TEXT(result.entity < entityToSlot.size(), "i < mSize")) return;
    const uint32_t slot = entityToSlot[result.entity];
    const Vector<SceneReference>& references = mInteropTransform.references();
    if (slot < references.size()) outReference = references[slot];
}

// Outputs and mQueryFailure are reset before any early return, so a false never leaves a previous
// answer behind.
bool RenderingServer::pick_pixel(uint32_t cameraIndex, uint2 pixel, float3& outPosition, SceneReference& outReference) {
    outPosition = {FLT_MAX, FLT_MAX, FLT_MAX};
    outReference = SceneReference{};
    mQueryFailure = nullptr;
    if (lost("pick_pixel") || mRenderer.scene() == nullptr) return false;
    // The shader would read a camera record past the buffer.
    if (!mRenderer.is_camera_index_valid(cameraIndex)) {
        VORN_LOG_ERROR(kServerTag, "pick_pixel: camera %d is not a camera of the scene.", int32_t(cameraIndex));
        return false;
    }
    // The pick would trace a ray through the image's plane beyond its edge.
    const uint2 resolution = mRenderer.rendering_scene().cameras().get_camera(int32_t(cameraIndex)).get_resolution();
    // Checked against the chosen camera's own resolution: pixel x 1920 on a 1920-wide camera is
    // refused.
    if (pixel.x >= resolution.x || pixel.y >= resolution.y) return false;
    gpu::PickingResult result;
    mPicking.pick_pixel({mRenderer.queue(), mCommandBuffer, &mRenderer.rendering_scene()}, cameraIndex, pixel, result);
    mQueryFailure = mPicking.last_failure();
    if (mQueryFailure != nullptr) VORN_LOG_ERROR(kServerTag, "pick_pixel: %s; nothing is answered.", mQueryFailure);
    if (result.entity == gpu::kPickingMiss) return false;
    resolve_hit(result, outPosition, outReference);
    return true;
}

// Same reset, lost-device and scene checks as pick_pixel. There is no camera, so only the ray's
// components are checked.
bool RenderingServer::trace_ray(float3 origin, float3 direction, float2 range, float3& outPosition, SceneReference& outReference) {
    outPosition = {FLT_MAX, FLT_MAX, FLT_MAX};
    outReference = SceneReference{};
    mQueryFailure = nullptr;
    if (lost("trace_ray") || mRenderer.scene() == nullptr) return false;
    // A ray query takes only finite origins and directions.
    for (float c : {origin.x, origin.y, origin.z, direction.x, direction.y, direction.z}) {
        // Example: a NaN or infinite component, such as direction (0, inf, 0), is refused with a
        // warning before any GPU work.
        if (std::isfinite(c)) continue;
        VORN_LOG_WARNING(kSceneTag, "trace_ray takes a finite origin and direction: (%g, %g, %g) along (%g, %g, %g) is refused.",
                         double(origin.x), double(origin.y), double(origin.z), double(direction.x), double(direction.y),
                         double(direction.z));
        return false;
    }
    gpu::PickingResult result;
    mPicking.trace_ray({mRenderer.queue(), mCommandBuffer, &mRenderer.rendering_scene()}, origin, direction, range, result);
    mQueryFailure = mPicking.last_failure();
    if (mQueryFailure != nullptr) VORN_LOG_ERROR(kServerTag, "trace_ray: %s; nothing is answered.", mQueryFailure);
    if (result.entity == gpu::kPickingMiss) return false;
    resolve_hit(result, outPosition, outReference);
    return true;
}

// The references must be set before they are bound to the scene's entities, which builds the
// entity-to-slot table that resolve_hit reads. The buffers follow, and the readback component
// takes the color buffer as its target.
void RenderingServer::set_scene_buffers(const SceneBufferSet& buffers, const Vector<SceneReference>& references) {
    SceneInstance* scene = mRenderer.scene();
    if (!VORN_ASSERT_MSG(scene != nullptr, "RenderingServer: The scene instance was nullptr.")) return;
    mInteropTransform.set_references(references);
    mInteropTransform.bind_scene_references(scene->scene, scene->instances.size());
    mInteropTransform.set_buffers(buffers);
    mInteropReadback.set_target(buffers.colorBuffer, buffers.colorBufferSize);
}

}  // namespace vorn
