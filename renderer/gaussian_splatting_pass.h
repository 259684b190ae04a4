#pragma once
// Draws the scene's Gaussian splats into the half-float light-field image,
// front to back, without a count ever coming back to the CPU: a key per
// splat (its view depth) and the draw record on the GPU, the GPU radix sort,
// view data per drawn splat, and one indirect draw of a quad per splat with
// "under" blending, depth-tested against the frame
// (shaders/shared/splat_shared.h).

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"
#include "renderer/gpu_radix_sort.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;
class TransientPool;

inline constexpr uint32_t kShaderSplatDrawInit = 74;
inline constexpr uint32_t kShaderSplatKeys = 75;
inline constexpr uint32_t kShaderSplatDispatchArguments = 76;
inline constexpr uint32_t kShaderSplatViewData = 77;
inline constexpr uint32_t kShaderSplatVertex = 78;
inline constexpr uint32_t kShaderSplatFragment = 79;

class GaussianSplattingPass : public AllocatorAware {
public:
    explicit GaussianSplattingPass(Allocator* allocator) : AllocatorAware(allocator), mRadixSort(allocator) {}
    GaussianSplattingPass(const GaussianSplattingPass&) = delete;
    GaussianSplattingPass& operator=(const GaussianSplattingPass&) = delete;

    // The colour target's format (the light-field image's) and the frame's
    // depth format.
    bool init(GraphicsDevice* device, EFormat colorFormat, EFormat depthFormat);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    void shutdown();

    // True when the scene has splats and they were recorded; with none,
    // records nothing and leaves the colour target as it is. The colour
    // target is cleared to transparent black first.
    bool execute(RenderingScene& scene, GlobalRenderResources& globals, TransientPool& pool, CommandBuffer* commandBuffer,
                 uint32_t width, uint32_t height, RenderTexture* color, RenderTexture* depth);

    GraphicsDevice* device() const { return mDevice; }
    EFormat color_format() const { return mColorFormat; }
    EFormat depth_format() const { return mDepthFormat; }
    GPURadixSort& radix_sort() { return mRadixSort; }
    ComputeShader* draw_init_pipeline() const { return mDrawInit; }
    ComputeShader* keys_pipeline() const { return mKeys; }
    ComputeShader* dispatch_arguments_pipeline() const { return mDispatchArguments; }
    ComputeShader* view_data_pipeline() const { return mViewData; }
    GraphicsPipeline* splat_pipeline() const { return mSplats; }

private:
    GraphicsDevice* mDevice = nullptr;
    EFormat mColorFormat = EFormat::Undefined;
    EFormat mDepthFormat = EFormat::Undefined;
    GPURadixSort mRadixSort;
    ComputeShader* mDrawInit = nullptr;
    ComputeShader* mKeys = nullptr;
    ComputeShader* mDispatchArguments = nullptr;
    ComputeShader* mViewData = nullptr;
    GraphicsPipeline* mSplats = nullptr;
};

}  // namespace vorn
