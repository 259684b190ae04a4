#pragma once
// The visibility and G-buffer pass, the raster front of the fast path
// tracer: the scene's meshlet instances drawn in the batch pass's four
// batches into a visibility image, two G-buffers and depth
// (shaders/shared/visibility_shared.h holds the encodings), and with MSAA a
// compute resolve of G-buffer 0 and the pixels' coverage.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"
#include "shaders/shared/batch_shared.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;

// Vertex and fragment shader of batch b: 41 + 2b and 42 + 2b.
inline constexpr uint32_t kShaderVisibilityFirst = 41;
inline constexpr uint32_t kShaderVisibilityResolve = 49;

class VGPass : public AllocatorAware {
public:
    explicit VGPass(Allocator* allocator) : AllocatorAware(allocator) {}
    VGPass(const VGPass&) = delete;
    VGPass& operator=(const VGPass&) = delete;

    bool init(GraphicsDevice* device);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    // Clears visibility to all ones and depth to 1, then draws the four
    // batches from the batch pass's draw records and indirection list of the
    // same frame. The targets are multisampled when the camera asks for MSAA.
    void execute(RenderingScene& scene, GlobalRenderResources& globals, CommandBuffer* commandBuffer, uint32_t width,
                 uint32_t height, GraphicsBuffer* drawRecords, GraphicsBuffer* indirection, RenderTexture* visibility,
                 RenderTexture* gbuffer0, RenderTexture* gbuffer1, RenderTexture* depth);
    // Multisampled G-buffer 0 and depth into the single-sampled G-buffer 0
    // and the coverage image (both shader-writable).
    void resolve_msaa(CommandBuffer* commandBuffer, uint32_t width, uint32_t height, uint32_t sampleCount,
                      RenderTexture* gbuffer0MS, RenderTexture* depthMS, RenderTexture* gbuffer0, RenderTexture* coverage);
    // The scene bindings and "_BatchIndirectionBuffer" of one batch pipeline.
    void bind_resources(CommandBuffer* commandBuffer, GraphicsPipeline* pipeline, RenderingScene& scene,
                        GlobalRenderResources& globals, GraphicsBuffer* indirection);
    void shutdown() { release_pipelines(); }

    GraphicsDevice* device() const { return mDevice; }
    GraphicsPipeline* batch_pipeline(uint32_t batch) const { return batch < gpu::kBatchCount ? mBatches[batch] : nullptr; }
    ComputeShader* resolve_pipeline() const { return mResolve; }

private:
    GraphicsDevice* mDevice = nullptr;
    GraphicsPipeline* mBatches[gpu::kBatchCount] = {};
    ComputeShader* mResolve = nullptr;
};

}  // namespace vorn
