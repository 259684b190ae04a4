#pragma once
// Ray-marches the scene's voxel light field per pixel against the frame's
// depth into the half-float light-field image
// (shaders/shared/light_field_shared.h). The light field's 176-byte
// property record is copied into a constant buffer of the pass's own on
// every trace.

#include <cstdint>

#include "core/allocator.h"
#include "gfx/graphics_types.h"

namespace vorn {

class GlobalRenderResources;
class RenderingScene;

inline constexpr uint32_t kShaderVoxelLightFieldTrace = 80;
inline constexpr uint32_t kVoxelLightFieldPropertiesBytes = 176;

class VLFTracePass : public AllocatorAware {
public:
    explicit VLFTracePass(Allocator* allocator) : AllocatorAware(allocator) {}
    VLFTracePass(const VLFTracePass&) = delete;
    VLFTracePass& operator=(const VLFTracePass&) = delete;

    // The pipeline and the property constant buffer.
    bool init(GraphicsDevice* device);
    // The pipeline only.
    void reload();
    // The constant buffer init could not make; null when it made it.
    const char* missing_object() const { return mProperties == nullptr ? "the voxel light field's constant buffer" : nullptr; }
    // Why the device cannot run the pass, null when it can (first_refusal).
    const char* refusal() const;
    void release_pipelines();
    // The pipeline and the constant buffer.
    void shutdown();

    // True when the scene has a voxel light field and its trace was
    // recorded; records nothing otherwise.
    bool execute(RenderingScene& scene, GlobalRenderResources& globals, uint32_t width, uint32_t height,
                 CommandBuffer* commandBuffer, RenderTexture* lightField, RenderTexture* depth);

    GraphicsDevice* device() const { return mDevice; }
    ComputeShader* trace_pipeline() const { return mTrace; }
    ConstantBuffer* properties() const { return mProperties; }

private:
    GraphicsDevice* mDevice = nullptr;
    ComputeShader* mTrace = nullptr;
    ConstantBuffer* mProperties = nullptr;  // "_VoxelLightFieldPropertiesCB"
};

}  // namespace vorn
