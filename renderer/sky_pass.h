#pragma once
// The environment behind the geometry: one full-screen triangle at depth 1,
// depth-tested against the frame's depth, showing the active environment
// map's radiance (or black without one) wherever nothing was drawn.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;

inline constexpr uint32_t kShaderSkyVertex = 24;
inline constexpr uint32_t kShaderSkyFragment = 25;

class SkyPass : public AllocatorAware {
public:
    explicit SkyPass(Allocator* allocator) : AllocatorAware(allocator) {}
    SkyPass(const SkyPass&) = delete;
    SkyPass& operator=(const SkyPass&) = delete;

    bool init(GraphicsDevice* device, EFormat colorFormat, EFormat depthFormat);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    // Draws into the camera-sized top-left region of the colour target.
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
