#pragma once
// Merges the light-field image into the frame's colour image
// (shaders/shared/light_field_shared.h): premultiplied over the colour when
// the frame has no coverage image, or over the colour and background mixed
// by the coverage when it has one (the multisampled and reference path
// tracer frames), then every frame, even with nothing drawn.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"

namespace vorn {

inline constexpr uint32_t kShaderLightFieldCopy = 81;
inline constexpr uint32_t kShaderLightFieldBlend = 82;

class LightFieldCompositePass : public AllocatorAware {
public:
    explicit LightFieldCompositePass(Allocator* allocator) : AllocatorAware(allocator) {}
    LightFieldCompositePass(const LightFieldCompositePass&) = delete;
    LightFieldCompositePass& operator=(const LightFieldCompositePass&) = delete;

    bool init(GraphicsDevice* device);
    void reload();
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    void shutdown() { release_pipelines(); }

    // drawn: whether the splats or the trace wrote the light-field image.
    // Without a coverage image and with nothing drawn, records nothing.
    void execute(uint32_t width, uint32_t height, bool drawn, CommandBuffer* commandBuffer, RenderTexture* color,
                 RenderTexture* lightField, RenderTexture* coverage, RenderTexture* background);

    GraphicsDevice* device() const { return mDevice; }
    ComputeShader* copy_pipeline() const { return mCopy; }
    ComputeShader* blend_pipeline() const { return mBlend; }

private:
    GraphicsDevice* mDevice = nullptr;
    ComputeShader* mCopy = nullptr;
    ComputeShader* mBlend = nullptr;
};

}  // namespace vorn
