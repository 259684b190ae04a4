#pragma once
// The only pass of the Debug render mode: every meshlet instance of the
// scene drawn once, in one draw, with a shader that shows one channel of the
// surface (shaders/shared/debug_view_shared.h) straight into the renderer's
// output target.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;

inline constexpr uint32_t kShaderDebugViewVertex = 94;
inline constexpr uint32_t kShaderDebugViewFragment = 95;

class DebugViewPass : public AllocatorAware {
public:
    explicit DebugViewPass(Allocator* allocator) : AllocatorAware(allocator) {}
    DebugViewPass(const DebugViewPass&) = delete;
    DebugViewPass& operator=(const DebugViewPass&) = delete;

    // The colour target's format (the renderer's output) and the depth's.
    bool init(GraphicsDevice* device, EFormat colorFormat, EFormat depthFormat);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    // Clears the targets to opaque black and depth 1, then, for a scene with
    // instances, draws them into the camera-sized top-left region.
    void execute(RenderingScene& scene, GlobalRenderResources& globals, CommandBuffer* commandBuffer, uint32_t width,
                 uint32_t height, RenderTexture* color, RenderTexture* depth);
    // Back to the constructed state; the device stays.
    void shutdown();

    GraphicsDevice* device() const { return mDevice; }
    EFormat color_format() const { return mColorFormat; }
    EFormat depth_format() const { return mDepthFormat; }
    GraphicsPipeline* pipeline() const { return mPipeline; }

private:
    GraphicsDevice* mDevice = nullptr;
    EFormat mColorFormat = EFormat::Undefined;
    EFormat mDepthFormat = EFormat::Undefined;
    GraphicsPipeline* mPipeline = nullptr;
};

}  // namespace vorn
