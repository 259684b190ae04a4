#pragma once
// The rasterised renderer of the Forward mode: the scene's meshlet instances
// drawn in the batch pass's four batches, each fragment lit by the scene's
// lights (with ray-query shadows), its active environment and its emission
// (shaders/shared/lighting_shared.h), into a B10G11R11 colour and D32 depth.
// With MSAA the targets are multisampled and a compute resolve averages the
// covered samples into the colour and writes their share as coverage.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"
#include "shaders/shared/batch_shared.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;

// Vertex and fragment shader of batch b: 30 + 2b and 31 + 2b.
inline constexpr uint32_t kShaderForwardFirst = 30;
inline constexpr uint32_t kShaderForwardResolve = 38;

class ForwardPass : public AllocatorAware {
public:
    explicit ForwardPass(Allocator* allocator) : AllocatorAware(allocator) {}
    ForwardPass(const ForwardPass&) = delete;
    ForwardPass& operator=(const ForwardPass&) = delete;

    bool init(GraphicsDevice* device);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    // Clears the depth to 1 (the colour is left as given) and, for a scene
    // with instances, issues the four indirect draws of the batch pass's
    // records of the same frame, empty ones included.
    void execute(RenderingScene& scene, GlobalRenderResources& globals, CommandBuffer* commandBuffer, uint32_t width,
                 uint32_t height, GraphicsBuffer* drawRecords, GraphicsBuffer* indirection, RenderTexture* color,
                 RenderTexture* depth);
    // The multisampled pair into the single-sampled colour and the coverage
    // image (both shader-writable).
    void resolve_msaa(CommandBuffer* commandBuffer, uint32_t width, uint32_t height, uint32_t sampleCount, RenderTexture* colorMS,
                      RenderTexture* depthMS, RenderTexture* color, RenderTexture* coverage);
    // The scene bindings, the lights, "_RTAS", the FGD table and
    // "_BatchIndirectionBuffer" of one batch pipeline.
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
