#pragma once
// What the frame loop hands around: the render settings, the record every
// pass of a frame receives, the arguments of the injection points and the
// results of a rendered frame.

#include <cstdint>

#include "gfx/graphics_types.h"
#include "renderer/render_modes.h"

namespace vorn {

class GlobalRenderResources;
class RenderingProfiler;
class RenderingScene;
class TransientPool;

// The camera index of the main camera, as the callers pass it.
inline constexpr uint32_t kMainCamera = 0xFFFFFFFFu;

struct RenderSettings {
    uint32_t renderMode = uint32_t(ERenderMode::Count);
    uint32_t debugView = uint32_t(EDebugView::Count);
    // Handed to every shader unchanged through the global constants.
    uint32_t globalFlags = 0;
    // The active environment map of the rendering scene, -1 for none.
    int32_t envMapIndex = -1;
};

// One rendered camera, as the render pipeline and its passes see it.
struct FrameContext {
    CommandQueue* queue = nullptr;
    CommandBuffer* commandBuffer = nullptr;
    RenderSettings settings;
    RenderingScene* scene = nullptr;
    GlobalRenderResources* globals = nullptr;
    uint32_t cameraIndex = kMainCamera;
    TransientPool* pool = nullptr;
    RenderingProfiler* profiler = nullptr;
};

struct StartupEvent {
    uint32_t colorFormat;
    uint32_t width;
    uint32_t height;
    const char* resourcesDirectory;
};

struct ResizeEvent {
    uint32_t width;
    uint32_t height;
};

// PreRender and PostRender: the command buffer being recorded, which the
// renderer submits once the point returns.
struct FrameEvent {
    CommandBuffer* commandBuffer;
    // Null at the two points; the window's overlay callbacks get the
    // swap-chain image here.
    RenderTexture* target;
    int32_t cameraIndex;
};

enum class ERenderResult : uint32_t {
    Rendered = 0,
    // "ColorRT" was cleared to opaque black instead.
    NoScene = 1,
    // Not a camera of the scene, larger than the viewport, or a render mode
    // that draws nothing.
    Refused = 2,
    // A PreRender or PostRender callback answered false.
    CallbackStopped = 4,
    // The device was lost, before or during the frame: nothing of it is kept.
    DeviceLost = 5,
};

}  // namespace vorn
