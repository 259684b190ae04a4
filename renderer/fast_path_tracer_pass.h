#pragma once
// The real-time path tracer: compute passes that shade the visibility pass's
// images with ray queries on the scene's top level. Indirect lighting (the
// environment and every bounce) is adaptive over 8 x 8 pixel tiles: a
// classification lists the tiles that show geometry and writes the first
// indirect dispatch's arguments, a table per listed tile steers environment
// samples towards what its surfaces face, and the samples per pixel spread
// over up to four dispatches, each followed by a signal step that lists the
// tiles still noisy and writes the next dispatch's arguments, all on the GPU.
// Direct lighting from the analytic lights is added by a pass of its own, so
// that a denoiser may run on the indirect part alone.
// shaders/shared/fast_path_tracer_shared.h holds what the passes share.
//
// Every shader exists once per MSAA level of the visibility images: level 0
// single-sampled, 1-3 for 2, 4 and 8 samples.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;
class TransientPool;

// Built-in shader ids, by role and MSAA level.
inline constexpr uint32_t kShaderFptDirect[4] = {50, 51, 52, 53};
inline constexpr uint32_t kShaderFptIndirectWithLights[4] = {54, 56, 57, 58};
inline constexpr uint32_t kShaderFptIndirectWithoutLights[4] = {55, 59, 60, 61};
inline constexpr uint32_t kShaderFptArguments = 62;
inline constexpr uint32_t kShaderFptClassify = 63;
inline constexpr uint32_t kShaderFptClassifyMultisampled = 64;
inline constexpr uint32_t kShaderFptTileCdf[4] = {10, 11, 12, 13};
inline constexpr uint32_t kShaderFptSignal = 65;
inline constexpr uint32_t kShaderFptHeatmap = 66;
inline constexpr uint32_t kFptMsaaLevels = 4;

struct FastPathTracerInputs {
    TransientPool* pool = nullptr;
    RenderingScene* scene = nullptr;
    GlobalRenderResources* globals = nullptr;
    CommandBuffer* commandBuffer = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t samplesPerPixel = 0;
    // 0 single-sampled, 1-3 for 2, 4 and 8 samples.
    uint8_t msaaLevel = 0;
    RenderTexture* visibility = nullptr;  // multisampled at levels 1-3, like the G-buffers
    RenderTexture* gbuffer0 = nullptr;
    RenderTexture* gbuffer1 = nullptr;
    RenderTexture* depth = nullptr;       // single-sampled (resolved at levels 1-3)
    RenderTexture* coverage = nullptr;    // levels 1-3
    RenderTexture* depthMS = nullptr;     // levels 1-3
    RenderTexture* colour = nullptr;      // B10G11R11, shader-writable: the radiance accumulated
};

// How the samples per pixel spread over the indirect dispatches.
struct FptSampleSplit {
    uint32_t passes;
    uint32_t samplesPerDispatch;
};
FptSampleSplit fpt_sample_split(uint32_t samplesPerPixel);
// 8 x 8 pixel tiles along one side, and over the image.
inline uint32_t fpt_tiles_per_row(uint32_t width) { return (width + 7) / 8; }
inline uint32_t fpt_tile_count(uint32_t width, uint32_t height) { return fpt_tiles_per_row(width) * ((height + 7) / 8); }

class FastPathTracerPass : public AllocatorAware {
public:
    explicit FastPathTracerPass(Allocator* allocator) : AllocatorAware(allocator) {}
    FastPathTracerPass(const FastPathTracerPass&) = delete;
    FastPathTracerPass& operator=(const FastPathTracerPass&) = delete;

    bool init(GraphicsDevice* device);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    void shutdown() { release_pipelines(); }

    // The adaptive indirect lighting into the colour image.
    void execute_indirect(const FastPathTracerInputs& inputs);
    // The analytic lights' direct lighting, added to the colour image.
    void execute_direct(const FastPathTracerInputs& inputs);
    // A diagnostic: the colour image replaced by a heat map of its noise.
    void variance_heatmap(const FastPathTracerInputs& inputs);

    // The steps of execute_indirect.
    void classify_tiles(const FastPathTracerInputs& inputs, GraphicsBuffer* arguments, GraphicsBuffer* tiles);
    void build_tile_cdf(const FastPathTracerInputs& inputs, GraphicsBuffer* arguments, GraphicsBuffer* tiles, GraphicsBuffer* tileCdf);
    void bind_common(const FastPathTracerInputs& inputs, ComputeShader* pipeline);
    void signal_next_pass(const FastPathTracerInputs& inputs, const void* pushConstants, GraphicsBuffer* tiles, GraphicsBuffer* current,
                          GraphicsBuffer* next, uint32_t pass);

    GraphicsDevice* device() const { return mDevice; }
    ComputeShader* direct_pipeline(uint32_t level) const { return level < kFptMsaaLevels ? mDirect[level] : nullptr; }
    ComputeShader* indirect_pipeline(uint32_t level, bool withLights) const {
        return level < kFptMsaaLevels ? mIndirect[level][withLights ? 0 : 1] : nullptr;
    }
    ComputeShader* tile_cdf_pipeline(uint32_t level) const { return level < kFptMsaaLevels ? mTileCdf[level] : nullptr; }
    ComputeShader* arguments_pipeline() const { return mArguments; }
    ComputeShader* classify_pipeline(bool multisampled) const { return multisampled ? mClassifyMultisampled : mClassify; }
    ComputeShader* signal_pipeline() const { return mSignal; }
    ComputeShader* heatmap_pipeline() const { return mHeatmap; }

private:
    // Steps 7 and 8 of execute_indirect: the indirect dispatches, each but
    // the last followed by its signal step.
    void trace_indirect(const FastPathTracerInputs& inputs, ComputeShader* indirect, FptSampleSplit split, GraphicsBuffer* argumentsA,
                        GraphicsBuffer* argumentsB, GraphicsBuffer* tileList, GraphicsBuffer* tileCdf);

    GraphicsDevice* mDevice = nullptr;
    // In the shader library's member order: 50-53; 54, 55, 56, 59, 57, 60,
    // 58, 61 (per level, with then without lights); 62; 63; 64; 10-13; 65; 66.
    ComputeShader* mDirect[kFptMsaaLevels] = {};
    ComputeShader* mIndirect[kFptMsaaLevels][2] = {};
    ComputeShader* mArguments = nullptr;
    ComputeShader* mClassify = nullptr;
    ComputeShader* mClassifyMultisampled = nullptr;
    ComputeShader* mTileCdf[kFptMsaaLevels] = {};
    ComputeShader* mSignal = nullptr;
    ComputeShader* mHeatmap = nullptr;
};

}  // namespace vorn
