#pragma once
// Two queries against the loaded scene's top-level acceleration structure,
// one GPU thread each, read back synchronously: the first hit of a
// world-space ray, and the surface under a pixel of a camera.

#include <cstdint>

#include "core/allocator.h"
#include "core/math_types.h"
#include "gfx/graphics_types.h"
#include "gfx/pipeline_refusal.h"
#include "renderer/pass_pipelines.h"
#include "shaders/shared/picking_shared.h"

namespace vorn {

class RenderingScene;

inline constexpr uint32_t kShaderPickRay = 108;
inline constexpr uint32_t kShaderPickPixel = 109;

struct PickingContext {
    CommandQueue* queue = nullptr;
    CommandBuffer* commandBuffer = nullptr;
    RenderingScene* scene = nullptr;
};

class ScenePicking : public AllocatorAware {
public:
    explicit ScenePicking(Allocator* allocator) : AllocatorAware(allocator) {}
    ScenePicking(const ScenePicking&) = delete;
    ScenePicking& operator=(const ScenePicking&) = delete;

    void init(GraphicsDevice* device);
    // What init could not make, as messages name it: the buffers, or a
    // pipeline the driver failed to create (one the device refuses for a
    // feature it lacks is not missing: its queries say so); null when it
    // made everything.
    const char* missing_object() const;
    // Both shaders from the shader library again.
    void reload();
    void shutdown();

    // Each answers a miss (entity kPickingMiss) without dispatching when
    // the scene has no top level; a query that cannot run answers a miss
    // too, with last_failure saying why.
    void trace_ray(const PickingContext& context, float3 origin, float3 direction, float2 range, gpu::PickingResult& out);
    // cameraIndex is all ones for the main camera; another index must name
    // one of the scene's cameras.
    void pick_pixel(const PickingContext& context, uint32_t cameraIndex, uint2 pixel, gpu::PickingResult& out);

    // Why the last query's answer is none (its work could not be recorded,
    // submitted or read back), as a sentence without its full stop; null
    // when it ran, hit or miss.
    const char* last_failure() const { return mFailure; }

    ComputeShader* ray_shader() const { return mRayShader; }
    ComputeShader* pixel_shader() const { return mPixelShader; }

private:
    // Records the query, submits it, waits and reads the result back.
    void run(const PickingContext& context, ComputeShader* shader, const PushBlock& push, GraphicsBuffer* cameras, bool mainCamera,
             gpu::PickingResult& out);
    void release_shaders();

    GraphicsDevice* mDevice = nullptr;
    ComputeShader* mRayShader = nullptr;
    ComputeShader* mPixelShader = nullptr;
    GraphicsBuffer* mResult = nullptr;    // "Scene Picking Result"
    GraphicsBuffer* mReadback = nullptr;  // "Scene Picking Readback"
    const char* mFailure = nullptr;
    // A refusal's reason is the shader's; the sentence around it lives here.
    char mFailureText[kRefusalTextLength + 64] = {};
};

}  // namespace vorn
