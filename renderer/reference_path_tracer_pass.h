#pragma once
// The reference path tracer: one ray-tracing pipeline launches a ray per
// pixel and writes the radiance, G-buffer 0, coverage and a linear hit-depth
// image, then a depth-only full-screen draw turns the hit depth into the
// frame's D32 depth, so that the sky, the splats and the light field can be
// depth-tested against the traced geometry.
// shaders/shared/reference_path_tracer_shared.h holds what the shaders agree
// on.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"
#include "gfx/pipeline_refusal.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;
class TransientPool;

inline constexpr uint32_t kShaderRefPtRayGeneration = 67;
inline constexpr uint32_t kShaderRefPtMiss = 68;
inline constexpr uint32_t kShaderRefPtClosestHit = 69;
inline constexpr uint32_t kShaderFullScreenVertex = 110;
inline constexpr uint32_t kShaderRefPtDepthWrite = 112;

class ReferencePathTracerPass : public AllocatorAware {
public:
    explicit ReferencePathTracerPass(Allocator* allocator) : AllocatorAware(allocator) {}
    ReferencePathTracerPass(const ReferencePathTracerPass&) = delete;
    ReferencePathTracerPass& operator=(const ReferencePathTracerPass&) = delete;

    bool init(GraphicsDevice* device);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    void shutdown() { release_pipelines(); }

    // Traces width x height pixels with the camera's samples per pixel. The
    // images are written only inside the camera's width and height.
    void execute(RenderingScene& scene, GlobalRenderResources& globals, TransientPool& pool, uint32_t width, uint32_t height,
                 uint16_t samplesPerPixel, CommandBuffer* commandBuffer, RenderTexture* colour, RenderTexture* gbuffer0,
                 RenderTexture* depth, RenderTexture* coverage);

    GraphicsDevice* device() const { return mDevice; }
    RtPipeline* trace_pipeline() const { return mTrace; }
    GraphicsPipeline* depth_pipeline() const { return mDepthWrite; }

private:
    GraphicsDevice* mDevice = nullptr;
    RtPipeline* mTrace = nullptr;
    GraphicsPipeline* mDepthWrite = nullptr;
    // Ray-tracing creation gives nothing to keep its reason in: why mTrace
    // is null, when it is.
    char mTraceRefusal[kRefusalTextLength] = {};
};

}  // namespace vorn
